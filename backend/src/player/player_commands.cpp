/*
 * Turns the page's player commands into messages for the audio thread and jobs for the download
 * queue. Track ids are first resolved into queue items, whose path is the offline file on the
 * profile source and the local music file otherwise. Commands that change track read a snapshot,
 * work out the likely target and ask for its file before they send. The offline prefetch covers a
 * window after the current item and leaves the settings read and the queueing to a task.
 * bind_player_commands() connects the functions to their command names.
 */
#include "player/player_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/offline_file.hpp"
#include "core/settings_store.hpp"
#include "model/json/utf8.hpp"
#include "player/audio_adjustments.hpp"

namespace orvalin {

namespace {

bool is_profile(const Settings& settings) { return settings.active_source == "profile"; }

// `ids` is any list of ids: the page's, or views of it in a shuffled order.
template <class Ids>
AppResult<std::vector<QueueItem>> resolve_with(const Settings& settings, const DataDirs& dirs, const Ids& ids,
                                               const LibraryState& library) {
  // Only what an item carries is copied, under the map's one read lock.
  std::vector<QueueItem> items;
  items.reserve(ids.size());
  library.visit_library_tracks(ids, [&](const TrackDto& t) {
    QueueItem& item = items.emplace_back();
    item.id = t.id;
    item.title = t.title;
    item.artist = t.artist;
    item.cover = t.cover;
    item.duration_secs = t.duration_secs;
  });
  if (is_profile(settings)) {
    auto folder = offline_audio_dir(dirs);
    if (!folder) return unexpected(std::move(folder.error()));
    for (QueueItem& item : items) {
      // The path is worked out from the id alone, so it is set even while the file is still to be
      // downloaded.
      item.path = offline_track_path(*folder, item.id);
      item.remote = true;
    }
    return items;
  }
  // The key function refuses an id that would lead outside the music folder; such an id, and
  // every id while no folder is recorded, gives no item.
  std::erase_if(items, [&](QueueItem& item) {
    // The items were collected without a path; the ones that get none here are erased, so the
    // result can be shorter than the list of ids.
    auto file = library.local_track_path(item.id);
    if (!file) return true;
    item.path = std::move(*file);
    return false;
  });
  return items;
}

// The ids in an order drawn uniformly at random. Dropping ids afterwards leaves the kept items in
// a uniformly random order too, and views are cheaper to move than the items.
std::vector<std::string_view> shuffled_ids(const std::vector<std::string>& ids) {
  // One generator for each thread, seeded on first use, so concurrent calls share no state and
  // need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // The views point into the strings of `ids`, which must outlive the returned order.
  std::vector<std::string_view> order(ids.begin(), ids.end());
  std::shuffle(order.begin(), order.end(), generator);
  return order;
}

// Translates an index into the page's ids into a position among the resolved items, which may have
// lost some. With ids a, b, c, start index 2 and b dropped, the items are a, c and the answer is
// 1. An index past the end, or a chosen id that was itself dropped, falls back to 0.
std::size_t start_position(const std::vector<QueueItem>& items, const std::vector<std::string>& ids,
                           std::uint64_t start_index) {
  if (start_index >= ids.size()) return 0;
  const std::string& chosen = ids[start_index];
  auto it = std::find_if(items.begin(), items.end(), [&](const QueueItem& i) { return i.id == chosen; });
  return it == items.end() ? 0 : static_cast<std::size_t>(it - items.begin());
}

// Puts the item's file at the front of the download queue when it is missing; nothing is reported.
void ensure_downloaded(const PlayerCommandEnv& env, const std::optional<QueueItem>& item) {
  // No target, or settings that cannot be read, simply means no download: the caller still sends
  // its command.
  if (!item) return;
  auto settings = load_settings(*env.dirs);
  if (!settings) return;
  (void)env.downloads->enqueue_download(*settings, *item, true);
}

// Shared by enqueue and play-next: resolves the one id, sends the item, then puts its download at
// the back of the queue.
AppResult<void> add_one(const PlayerCommandEnv& env, const PlayerHandle& player, const LibraryState& library,
                        const std::string& track_id, bool manual, bool play_next) {
  auto settings = load_settings(*env.dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  auto items = resolve_with(*settings, *env.dirs, std::vector<std::string>{track_id}, library);
  if (!items) return unexpected(std::move(items.error()));
  // An id that resolves to nothing counts as success, with no message sent.
  if (items->empty()) return {};
  QueueItem item = std::move(items->front());
  item.manual = manual;
  // The send consumes the item, and the download still needs one afterwards.
  const QueueItem copy = item;
  auto sent = play_next ? player.send(PlayNext{std::move(item)}) : player.send(Enqueue{std::move(item)});
  // A refused send returns here, so no download is queued for an item the player never received.
  if (!sent) return sent;
  (void)env.downloads->enqueue_download(*settings, copy, false);
  return {};
}

// The task may outlive the caller on the detached thread, so it has to own or share whatever it
// uses.
void spawn(const PlayerCommandEnv& env, Task task) {
  if (env.spawn) {
    env.spawn(std::move(task));
    return;
  }
  std::thread(std::move(task)).detach();
}

}  // namespace

AppResult<std::vector<QueueItem>> resolve_queue_items(const DataDirs& dirs, const std::vector<std::string>& ids,
                                                      const LibraryState& library) {
  auto settings = load_settings(dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  return resolve_with(*settings, dirs, ids, library);
}

std::vector<QueueItem> offline_window(const std::vector<QueueItem>& queue, std::optional<std::size_t> current) {
  // The window starts after the current item, or at 0 when there is none. With current 4 in a
  // queue of 10 it begins at 5; with current 9 it would begin at 10, past the end, and is empty.
  const std::size_t begin = current ? *current + 1 : 0;
  if (begin >= queue.size()) return {};
  // Near the end of the queue the window is cut short; it does not wrap round to the start.
  const std::size_t end = std::min(queue.size(), begin + kOfflineWindow);
  return {queue.begin() + static_cast<std::ptrdiff_t>(begin), queue.begin() + static_cast<std::ptrdiff_t>(end)};
}

void start_offline_prefetch(const PlayerCommandEnv& env, const std::vector<QueueItem>& queue,
                            std::optional<std::size_t> current) {
  // Relaxed order is enough: the flag publishes no other data.
  if (!OFFLINE_QUEUE_ENABLED.load(std::memory_order_relaxed)) return;
  std::vector<QueueItem> missing;
  // The window is a temporary copy, so its items can be moved out without touching the caller's
  // queue.
  for (QueueItem& item : offline_window(queue, current)) {
    if (item.remote && !offline_file_present(item.path)) missing.push_back(std::move(item));
  }
  if (missing.empty()) return;
  // The settings file and the queue's lock are for the task: the caller may be the audio thread.
  spawn(env, [dirs = env.dirs, downloads = env.downloads, missing = std::move(missing)] {
    // The settings are those of the moment the task runs, not of the moment it was started.
    auto settings = load_settings(*dirs);
    if (!settings) return;
    // Without priority these go to the back, behind whatever was queued for immediate playing.
    for (const QueueItem& item : missing) (void)downloads->enqueue_download(*settings, item, false);
  });
}

QueuePrefetch engine_offline_prefetch(PlayerCommandEnv env) {
  return [env = std::move(env)](const AppHandle&, const std::vector<QueueItem>& queue, std::optional<std::size_t> current) {
    start_offline_prefetch(env, queue, current);
  };
}

// Resolves the list, waits for the first file, sends the whole list to the player and only then
// queues the other downloads. Each step returns early on failure, so a later one can rely on those
// before it.
AppResult<void> player_play_tracks(const PlayerCommandEnv& env, const PlayerHandle& player, const LibraryState& library,
                                   const std::vector<std::string>& track_ids, std::uint64_t start_index, bool shuffle) {
  auto settings = load_settings(*env.dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  // With shuffle the list starts at its first item, whatever startIndex says.
  auto resolved = shuffle ? resolve_with(*settings, *env.dirs, shuffled_ids(track_ids), library)
                          : resolve_with(*settings, *env.dirs, track_ids, library);
  if (!resolved) return unexpected(std::move(resolved.error()));
  std::vector<QueueItem> items = std::move(*resolved);
  // When no id resolves, the call succeeds and whatever is playing is left alone.
  if (items.empty()) return {};
  const std::size_t start = shuffle ? 0 : start_position(items, track_ids, start_index);

  // The page's call ends once the first file is on disk; on failure nothing is played or queued.
  if (auto ready = download_job(*settings, items[start]); !ready) return ready;

  // Only the profile source queues the rest, so only there is the list kept past the send.
  std::vector<QueueItem> rest;
  // The copy has to be made before the send, which moves `items` away. It has the same order, so
  // `start` is valid for both.
  if (is_profile(*settings)) rest = items;
  if (auto sent = player.send(PlayTracks{std::move(items), start, true}); !sent) return sent;
  // Off the profile source `rest` is empty, so there is nothing to queue.
  env.downloads->prefetch_queue(*settings, rest, start);
  return {};
}

AppResult<void> player_enqueue(const PlayerCommandEnv& env, const PlayerHandle& player, const LibraryState& library,
                               const std::string& track_id, bool manual) {
  return add_one(env, player, library, track_id, manual, false);
}

// A track asked to play next is always marked manual; player_enqueue() leaves that choice to its
// caller.
AppResult<void> player_play_next_track(const PlayerCommandEnv& env, const PlayerHandle& player,
                                       const LibraryState& library, const std::string& track_id) {
  return add_one(env, player, library, track_id, true, true);
}

// Sends an empty track list when the queue, the history or the current track holds a remote item.
// A player with local items only is sent nothing.
void player_leave_account(const PlayerHandle& player) {
  const PlayerState s = player.snapshot();
  const auto remote = [](const QueueItem& item) { return item.remote; };
  const bool holds = std::ranges::any_of(s.queue, remote) || std::ranges::any_of(s.history, remote) ||
                     (s.current_track && s.current_track->remote);
  // With the audio thread gone nothing plays, so a failed send leaves nothing to stop.
  if (holds) (void)player.send(PlayTracks{{}, 0, false});
}

AppResult<void> player_next(const PlayerCommandEnv& env, const PlayerHandle& player) {
  const PlayerState s = player.snapshot();
  std::optional<QueueItem> target;
  // The current item moves to the history, so the one after it slides into its place.
  if (s.current_index && s.queue.size() >= 2) {
    // Past the last item the target wraps to the first: with 3 items and current index 1 it is 2,
    // with current index 2 it is 0. A queue of one item has no other target.
    const std::size_t j = *s.current_index + 1 < s.queue.size() ? *s.current_index + 1 : 0;
    target = s.queue[j];
  }
  ensure_downloaded(env, target);
  // Sent even without a target: the snapshot only decides which file to ask for, and the message
  // carries no index.
  return player.send(Next{});
}

AppResult<void> player_prev(const PlayerCommandEnv& env, const PlayerHandle& player) {
  const PlayerState s = player.snapshot();
  std::optional<QueueItem> target;
  // The last history entry comes first; only with an empty history is the item before the current
  // one taken. At index 0 with no history there is nothing to ask for.
  if (!s.history.empty()) target = s.history.back();
  else if (s.current_index && *s.current_index > 0 && *s.current_index - 1 < s.queue.size())
    target = s.queue[*s.current_index - 1];
  ensure_downloaded(env, target);
  return player.send(Previous{});
}

AppResult<void> player_play_queue_index(const PlayerCommandEnv& env, const PlayerHandle& player, std::uint64_t index) {
  const PlayerState s = player.snapshot();
  std::optional<QueueItem> target;
  // An index outside the queue asks for no download but is still sent on to the audio thread.
  if (index < s.queue.size()) target = s.queue[static_cast<std::size_t>(index)];
  ensure_downloaded(env, target);
  return player.send(PlayQueueIndex{static_cast<std::size_t>(index)});
}

void player_set_offline_queue(const PlayerCommandEnv& env, const PlayerHandle& player, bool enabled) {
  // Stored before the prefetch below, which reads this flag and would otherwise return at once.
  // Switching off only stops later prefetches; jobs already queued stay there.
  OFFLINE_QUEUE_ENABLED.store(enabled, std::memory_order_relaxed);
  if (!enabled) return;
  const PlayerState s = player.snapshot();
  start_offline_prefetch(env, s.queue, s.current_index);
}

OfflineQueueStatus player_offline_queue_status(const PlayerHandle& player) {
  const PlayerState s = player.snapshot();
  const auto window = offline_window(s.queue, s.current_index);
  OfflineQueueStatus status;
  status.enabled = OFFLINE_QUEUE_ENABLED.load(std::memory_order_relaxed);
  status.window = window.size();
  // Local items count as ready without a look at the disk. A window of 2 local items, 1 remote
  // item on disk and 2 missing ones gives window 5, ready 3.
  status.ready = static_cast<std::uint64_t>(std::count_if(
      window.begin(), window.end(), [](const QueueItem& i) { return !i.remote || offline_file_present(i.path); }));
  return status;
}

AppResult<Regolazioni> player_get_audio_dsp(const DataDirs& dirs) {
  auto settings = load_settings(dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  // Reading the settings also publishes them, so the sound follows the file after this call.
  publish_audio_adjustments(settings->audio);
  return settings->audio;
}

AppResult<void> player_set_audio_dsp(const DataDirs& dirs, const Regolazioni& regolazioni) {
  // Heard at once; the file keeps what the user chose, above 100 included.
  publish_audio_adjustments(regolazioni);
  // The new sound is already in force here, so an error from this point on means only that the
  // choice was not saved.
  auto path = settings_path(dirs);
  if (!path) return unexpected(std::move(path.error()));
  return update_settings(*path, [&](Settings& s) { s.audio = regolazioni; });
}

// Reads the ids back from the file names in the offline folder. Names hold sanitised ids, so an id
// "a:b" is listed as "a_b", and callers must compare in that form.
AppResult<std::vector<std::string>> list_downloaded_track_ids(const DataDirs& dirs, const LibraryState& library) {
  auto folder = offline_audio_dir(dirs);
  if (!folder) return unexpected(std::move(folder.error()));
  std::vector<std::string> ids;
  // A long id's file carries a hash in place of its end: the library's ids name it back.
  std::optional<std::map<std::string, std::string, std::less<>>> long_ids;
  std::error_code ec;
  // The error code keeps a missing or unreadable folder from throwing: the loop is then skipped
  // and the list is empty. An error midway ends the loop with the ids found so far.
  std::filesystem::directory_iterator it(*folder, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Names that are not valid UTF-8 are left out, as are files with another extension.
    if (!json::is_valid_utf8(name) || name.size() < 4 || !name.ends_with(".mp3")) continue;
    // Drops the four characters of ".mp3": "abc-1.mp3" becomes "abc-1".
    name.resize(name.size() - 4);
    if (is_hashed_offline_stem(name)) {
      if (!long_ids) {
        long_ids.emplace();
        library.visit_library_ids([&](const std::string& id) {
          // Only ids over the plain length are entered. The value is the sanitised full id, so
          // long ids come back in the same form as short ones.
          if (id.size() > kLongestPlainOfflineStem) long_ids->emplace(offline_file_stem(id), sanitize_file_name(id));
        });
      }
      // A hashed name that matches no library id is kept as it is and listed by its stem.
      if (auto known = long_ids->find(name); known != long_ids->end()) name = known->second;
    }
    ids.push_back(std::move(name));
  }
  return ids;
}

// Handlers that need the environment capture it by value, so they stay valid after this call
// returns; the copies share the same download service. The others only pass a message on or read
// state.
void bind_player_commands(CommandTable& table, PlayerCommandEnv env) {
  table.bind("player_play", [](const PlayerHandle& player) { return player.send(Play{}); });
  table.bind("player_pause", [](const PlayerHandle& player) { return player.send(Pause{}); });
  // Position and volume go on unchanged: their ranges are the engine's business.
  table.bind("player_seek", [](const PlayerHandle& player, double position_secs) {
    return player.send(Seek{position_secs});
  });
  table.bind("player_set_volume", [](const PlayerHandle& player, float volume) {
    return player.send(SetVolume{volume});
  });
  table.bind("player_move_queue_item", [](const PlayerHandle& player, std::uint64_t from, std::uint64_t to) {
    return player.send(MoveQueueItem{from, to});
  });
  table.bind("player_clear_queue", [](const PlayerHandle& player) { return player.send(ClearQueue{}); });
  table.bind("player_set_sleep_timer", [](const PlayerHandle& player, std::uint32_t minutes) {
    return player.send(SetSleepTimer{minutes});
  });
  table.bind("player_cancel_sleep_timer", [](const PlayerHandle& player) { return player.send(CancelSleepTimer{}); });
  table.bind("player_get_snapshot", [](const PlayerHandle& player) { return player.snapshot(); });
  // Polled while the meter shows: no state, no lock.
  table.bind("player_audio_level", [] { return read_audio_level(); });
  table.bind("player_next", [env](const AppHandle&, const PlayerHandle& player) { return player_next(env, player); });
  table.bind("player_prev", [env](const AppHandle&, const PlayerHandle& player) { return player_prev(env, player); });
  table.bind("player_play_queue_index", [env](const AppHandle&, const PlayerHandle& player, std::uint64_t index) {
    return player_play_queue_index(env, player, index);
  });
  table.bind("player_set_offline_queue", [env](const AppHandle&, const PlayerHandle& player, bool enabled) {
    player_set_offline_queue(env, player, enabled);
  });
  table.bind("player_offline_queue_status",
             [](const PlayerHandle& player) { return player_offline_queue_status(player); });
  table.bind("player_get_audio_dsp", [env](const AppHandle&) { return player_get_audio_dsp(*env.dirs); });
  table.bind("player_set_audio_dsp", [env](const AppHandle&, const Regolazioni& regolazioni) {
    return player_set_audio_dsp(*env.dirs, regolazioni);
  });
  table.bind("list_downloaded_track_ids", [env](const AppHandle&, const LibraryState& library) {
    return list_downloaded_track_ids(*env.dirs, library);
  });
  table.bind("player_play_tracks",
             [env](const AppHandle&, const PlayerHandle& player, const LibraryState& library,
                   const std::vector<std::string>& track_ids, std::uint64_t start_index, bool shuffle) {
               return player_play_tracks(env, player, library, track_ids, start_index, shuffle);
             });
  table.bind("player_enqueue", [env](const AppHandle&, const PlayerHandle& player, const LibraryState& library,
                                     const std::string& track_id, bool manual) {
    return player_enqueue(env, player, library, track_id, manual);
  });
  table.bind("player_play_next_track",
             [env](const AppHandle&, const PlayerHandle& player, const LibraryState& library, const std::string& track_id) {
               return player_play_next_track(env, player, library, track_id);
             });
}

}  // namespace orvalin
