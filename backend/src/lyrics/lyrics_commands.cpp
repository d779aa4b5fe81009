#include "lyrics/lyrics_commands.hpp"

#ifdef ORVALIN_TEST_HOOKS
#include "core/test_hooks_switch.hpp"
#endif

#include <cstdlib>
#include <mutex>

#include "lyrics/lrclib_lookup.hpp"

namespace orvalin {

namespace {

bool has_text(const OptionalLyrics& entry) { return entry && (entry->plain || entry->synced); }

// Final: known to have none, synchronised, or already checked at the service.
bool answers_from_cache(const OptionalLyrics& entry) { return !entry || entry->synced || entry->synced_checked; }

}  // namespace

std::string lrclib_api_root() {
#ifdef ORVALIN_TEST_HOOKS
  const char* root = std::getenv("ORVALIN_TEST_LRCLIB_URL");
  if (test_hooks_enabled() && root && *root) return root;
#endif
  return ORV_LRCLIB_URL;
}

AppResult<OptionalLyrics> get_lyrics(LyricsState& state, const DataDirs& dirs, std::string_view root,
                                     const std::string& track_id, const std::string& title, const std::string& artist,
                                     double duration_secs) {
  {
    std::lock_guard lock(state.mutex);
    if (auto it = state.cache.find(track_id); it != state.cache.end() && answers_from_cache(it->second)) {
      return it->second;
    }
  }

  auto found = lookup_lrclib(root, title, artist, duration_secs);
  if (!found) return unexpected(std::move(found.error()));

  std::lock_guard lock(state.mutex);
  OptionalLyrics value = std::move(*found);
  // Another call may have stored meanwhile; nothing found confirms what is there.
  OptionalLyrics& entry = state.cache[track_id];
  if (!has_text(value) && has_text(entry)) {
    value = entry;
    value->synced_checked = true;
  }
  entry = value;
  auto path = lyrics_cache_path(dirs);
  if (!path) return unexpected(std::move(path.error()));
  // A failed write leaves the map ahead of the file until the next lookup writes it.
  (void)save_lyrics_cache(*path, state.cache);
  return value;
}

void bind_lyrics_commands(CommandTable& table) {
  table.bind("get_lyrics", [](const AppHandle&, LyricsState& state, const std::string& track_id,
                              const std::string& title, const std::string& artist, double duration_secs) {
    return get_lyrics(state, system_data_dirs(), lrclib_api_root(), track_id, title, artist, duration_secs);
  });
}

}  // namespace orvalin
