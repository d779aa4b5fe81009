#include "player/engine.hpp"

#include <exception>
#include <string>
#include <type_traits>

#include "core/log.hpp"
#include "player/queue_rules.hpp"

namespace orvalin {

void apply_queue_command(PlayerState& state, PlayerCommand command) {
  auto q = QueueFields::of(state);
  std::visit(
      [&](auto&& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, PlayTracks>) {
          queue_rules::replace(q, std::move(c.tracks), c.start_index);
        } else if constexpr (std::is_same_v<C, Next>) {
          queue_rules::skip_to_next(q);
        } else if constexpr (std::is_same_v<C, Previous>) {
          queue_rules::previous_target(q);
        } else if constexpr (std::is_same_v<C, PlayQueueIndex>) {
          queue_rules::select(q, c.index);
        } else if constexpr (std::is_same_v<C, Enqueue>) {
          queue_rules::enqueue(q, std::move(c.item));
        } else if constexpr (std::is_same_v<C, PlayNext>) {
          queue_rules::play_next(q, std::move(c.item));
        } else if constexpr (std::is_same_v<C, MoveQueueItem>) {
          queue_rules::move(q, c.from, c.to);
        } else if constexpr (std::is_same_v<C, ClearQueue>) {
          queue_rules::clear(q);
        }
        // The other kinds act on the sound and the timers only.
      },
      command);
}

void engine_run(const AppHandle&, CommandReceiver& receiver, std::shared_ptr<SharedPlayerState> state) {
  while (auto command = receiver.receive()) {
    std::lock_guard lock(state->mutex);
    apply_queue_command(state->state, std::move(*command));
  }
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
