#pragma once
// The body of the audio thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/audio_host.hpp"
#include "core/app_handle.hpp"
#include "core/clock.hpp"
#include "core/data_dirs.hpp"
#include "model/records/scan_cache.hpp"
#include "player/command_channel.hpp"
#include "player/player_command.hpp"
#include "player/shared_player_state.hpp"
#include "player/track_opener.hpp"

namespace orvalin {

inline constexpr const char* kEngineLogTarget = "app_lib::player::engine";

using CommandReceiver = Receiver<PlayerCommand>;
using CommandSender = Sender<PlayerCommand>;

// What the audio thread runs; returning (or throwing) ends the thread and closes the channel.
using EngineFn = std::function<void(const AppHandle&, CommandReceiver&, std::shared_ptr<SharedPlayerState>)>;

// Runs before every queue event with a copy of the queue and the current index.
using QueuePrefetch = std::function<void(const AppHandle&, const std::vector<QueueItem>&, std::optional<std::size_t>)>;

// How long a load waits for its file to open before it counts the file as not ready yet.
inline constexpr std::chrono::milliseconds kOpenWait{100};

// What the engine needs of the platform and its neighbours.
struct EngineEnvironment {
  std::shared_ptr<AudioHost> host;  // none: there is no output to open
  std::shared_ptr<Clock> clock = system_clock();
  const DataDirs* dirs = &system_data_dirs();  // where scan_cache.json is looked for
  QueuePrefetch prefetch;
  DecoderOpener open_track;  // none: open_decoder
  std::chrono::milliseconds open_wait = kOpenWait;
};

// The most frequent sample rate among the cache's entries; 44100 for an empty cache. A tie goes
// to the highest of the tied rates, so that no tied group is played below its own rate.
std::uint32_t vote_output_rate(const ScanCache& cache);
// The vote over scan_cache.json; 44100 when its path cannot be resolved.
std::uint32_t voted_output_rate(const DataDirs& dirs);

// Opens the output at the voted rate, then takes commands until every sender is gone, running
// its timers whenever 250 ms pass without one. Ends at once when the output cannot be opened.
void engine_run(const AppHandle& app, CommandReceiver& receiver, std::shared_ptr<SharedPlayerState> state,
                const EngineEnvironment& env);

// engine_run bound to its environment, for PlayerHandle.
EngineFn make_engine(EngineEnvironment env);

// The audio thread's entry: runs `engine`, logs anything it throws, then drops the receiving
// end so that every later send fails.
void engine_thread_entry(EngineFn engine, AppHandle app, CommandReceiver receiver,
                         std::shared_ptr<SharedPlayerState> state) noexcept;

}  // namespace orvalin
