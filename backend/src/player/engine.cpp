#include "player/engine.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/log.hpp"
#include "library/scan_cache_reader.hpp"
#include "player/audio_engine.hpp"

namespace orvalin {

std::uint32_t vote_output_rate(const ScanCache& cache) {
  std::map<std::uint32_t, std::size_t> counts;
  // A rate of 0 cannot be opened, so it does not vote.
  for (const auto& [key, entry] : cache.entries) {
    if (entry.track.sample_rate > 0) ++counts[entry.track.sample_rate];
  }
  std::uint32_t best = 44100;
  std::size_t best_count = 0;
  // Ascending order: an equal count later in the map is a higher rate and takes the tie.
  for (const auto& [rate, count] : counts) {
    if (count >= best_count) {
      best = rate;
      best_count = count;
    }
  }
  return best;
}

std::uint32_t voted_output_rate(const DataDirs& dirs) {
  auto path = scan_cache_path(dirs);
  if (!path) return 44100;
  return vote_output_rate(load_scan_cache(*path));
}

namespace {

// A shuffle sends thousands of moves, a few at a time behind the page's other messages: those that
// come within a moment of the first change the queue at once, and the first other command after
// them follows. Meanwhile the senders wake no one.
constexpr auto kMoveGathering = std::chrono::milliseconds(5);

void apply_moves_gathered(AudioEngine& engine, CommandReceiver& receiver, MoveQueueItem first) {
  std::this_thread::sleep_for(kMoveGathering);
  std::vector<MoveQueueItem> moves{first};
  std::optional<PlayerCommand> after;
  while (auto next = receiver.try_receive()) {
    if (const auto* move = std::get_if<MoveQueueItem>(&*next)) {
      moves.push_back(*move);
      continue;
    }
    after = std::move(next);
    break;
  }
  engine.apply_moves(moves);
  if (after) engine.apply(std::move(*after));
}

}  // namespace

void engine_run(const AppHandle& app, CommandReceiver& receiver, std::shared_ptr<SharedPlayerState> state,
                const EngineEnvironment& env) {
  AudioEngine engine(app, std::move(state), env);
  engine.set_waker(receiver.waker());
  if (!engine.start(voted_output_rate(*env.dirs))) return;
  // A wake is no command: the timers keep their 250 ms from the last command or wake-up.
  auto idle_at = std::chrono::steady_clock::now() + kCommandWait;
  for (;;) {
    using std::chrono::steady_clock;
    const steady_clock::duration to_idle = std::max(idle_at - steady_clock::now(), steady_clock::duration::zero());
    // A held queue event, or the next track's first sound, may be due before the timers.
    const auto due_wait = std::chrono::duration_cast<steady_clock::duration>(engine.command_wait());
    const bool due = due_wait < to_idle;
    auto received = receiver.receive_for(due ? due_wait : to_idle);
    if (auto* command = std::get_if<PlayerCommand>(&received)) {
      if (const auto* move = std::get_if<MoveQueueItem>(command)) {
        apply_moves_gathered(engine, receiver, *move);
      } else {
        engine.apply(std::move(*command));
      }
      idle_at = steady_clock::now() + kCommandWait;
    } else if (std::holds_alternative<Closed>(received)) {
      return;
    } else if (std::holds_alternative<Woken>(received)) {
      engine.woken();
    } else if (due) {
      engine.run_due();
    } else {
      engine.housekeeping();
      idle_at = steady_clock::now() + kCommandWait;
    }
  }
}

EngineFn make_engine(EngineEnvironment env) {
  return [env = std::move(env)](const AppHandle& app, CommandReceiver& receiver, std::shared_ptr<SharedPlayerState> state) {
    engine_run(app, receiver, std::move(state), env);
  };
}

namespace {

void log_engine_end(const char* what) noexcept {
  try {
    log::error(kEngineLogTarget, std::string("il motore audio si e' interrotto: ") + what);
  } catch (...) {
    // Nothing left to tell it with.
  }
}

}  // namespace

void engine_thread_entry(EngineFn engine, AppHandle app, CommandReceiver receiver,
                         std::shared_ptr<SharedPlayerState> state) noexcept {
  try {
    engine(app, receiver, std::move(state));
  } catch (const std::exception& e) {
    log_engine_end(e.what());
  } catch (...) {
    log_engine_end("errore sconosciuto");
  }
  // `receiver` goes out of scope here: the channel refuses every later send.
}

}  // namespace orvalin
