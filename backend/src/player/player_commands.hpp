#pragma once
// The player commands that do more than send one message: building queue items from track ids,
// starting a list (on the profile source after its first file is here), readying the item a step
// is about to play, the offline window, the audio adjustments and the offline folder's listing.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "core/dispatch/command_table.hpp"
#include "core/runtime/task.hpp"
#include "model/records/player.hpp"
#include "model/records/settings.hpp"
#include "player/download_queue.hpp"
#include "player/engine.hpp"
#include "player/player_handle.hpp"
#include "library/library_state.hpp"

namespace orvalin {

// Whether the next items of the queue are kept downloaded; off at every start, never saved.
constinit inline std::atomic<bool> OFFLINE_QUEUE_ENABLED{false};

inline constexpr std::size_t kOfflineWindow = 10;

// What the commands use besides their arguments.
struct PlayerCommandEnv {
  const DataDirs* dirs = &system_data_dirs();
  DownloadService* downloads = &download_service();
  // Runs background work on the shared runtime, never on the caller's thread.
  std::function<void(Task)> spawn;
};

// The ids the library holds, in order, duplicates kept. On the profile source each file is the
// offline file of the id and the item is remote; on the device source it is the id's file below
// the last loaded music folder, and an id that names no file there is dropped.
AppResult<std::vector<QueueItem>> resolve_queue_items(const DataDirs& dirs, const std::vector<std::string>& ids,
                                                      const LibraryState& library);

// Up to ten items after the current one; the first ten without one.
std::vector<QueueItem> offline_window(const std::vector<QueueItem>& queue, std::optional<std::size_t> current);

// While the offline queue is on: the window's remote items whose file is missing are queued in
// the background. Never waits: it may run on the audio thread.
void start_offline_prefetch(const PlayerCommandEnv& env, const std::vector<QueueItem>& queue,
                            std::optional<std::size_t> current);
// The engine's hook before every queue event.
QueuePrefetch engine_offline_prefetch(PlayerCommandEnv env);

AppResult<void> player_play_tracks(const PlayerCommandEnv& env, const PlayerHandle& player, const LibraryState& library,
                                   const std::vector<std::string>& track_ids, std::uint64_t start_index, bool shuffle);
AppResult<void> player_enqueue(const PlayerCommandEnv& env, const PlayerHandle& player, const LibraryState& library,
                               const std::string& track_id, bool manual);
AppResult<void> player_play_next_track(const PlayerCommandEnv& env, const PlayerHandle& player,
                                       const LibraryState& library, const std::string& track_id);

AppResult<void> player_next(const PlayerCommandEnv& env, const PlayerHandle& player);
AppResult<void> player_prev(const PlayerCommandEnv& env, const PlayerHandle& player);
AppResult<void> player_play_queue_index(const PlayerCommandEnv& env, const PlayerHandle& player, std::uint64_t index);

// At sign-out: a player holding a track of the account (in the queue, the history or loaded) stops
// with an empty queue and history, so the next person neither hears it nor steps back into it;
// this device's own tracks play on.
void player_leave_account(const PlayerHandle& player);

void player_set_offline_queue(const PlayerCommandEnv& env, const PlayerHandle& player, bool enabled);
OfflineQueueStatus player_offline_queue_status(const PlayerHandle& player);

// The stored adjustments, handed to the audio clamped and answered as stored.
AppResult<Regolazioni> player_get_audio_dsp(const DataDirs& dirs);
// Heard at once (clamped), then stored as given.
AppResult<void> player_set_audio_dsp(const DataDirs& dirs, const Regolazioni& regolazioni);

// The ids whose offline file is there: the names ending in ".mp3", without it, in folder order;
// a long id's hashed name as its sanitised id when the library holds that id.
AppResult<std::vector<std::string>> list_downloaded_track_ids(const DataDirs& dirs, const LibraryState& library);

// Binds every player command into the table.
void bind_player_commands(CommandTable& table, PlayerCommandEnv env);

}  // namespace orvalin
