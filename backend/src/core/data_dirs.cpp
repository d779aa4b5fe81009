/*
 * Resolves the program's folder from environment variables and derives the path of each data file
 * from it. The path functions work on whichever DataDirs they are given: they ask it for the
 * roaming or local folder and append one component, so a failed folder lookup comes out unchanged.
 */
#include "core/data_dirs.hpp"

#include <cstdlib>

namespace orvalin {

namespace fs = std::filesystem;

XdgDataDirs::XdgDataDirs(Lookup lookup) : lookup_(std::move(lookup)) {
  // Calling an empty std::function throws, so a missing lookup is replaced here once and app_dir
  // can call it unchecked.
  if (!lookup_) lookup_ = [](const char* name) { return std::getenv(name); };
}

AppResult<fs::path> XdgDataDirs::app_dir() const {
  // Unset (null), empty and relative values all fail this test: XDG_DATA_HOME="data" falls through
  // to HOME.
  auto absolute = [](const char* value) { return value && value[0] == '/'; };
  if (const char* xdg = lookup_("XDG_DATA_HOME"); absolute(xdg)) return fs::path(xdg) / kAppIdentifier;
  if (const char* home = lookup_("HOME"); absolute(home)) {
    return fs::path(home) / ".local" / "share" / kAppIdentifier;
  }
  return unexpected(AppError::shell("unknown path"));
}

const DataDirs& system_data_dirs() {
  // Built on the first call and then shared; the environment is still read at each lookup.
  static const XdgDataDirs dirs;
  return dirs;
}

namespace {

AppResult<fs::path> under(AppResult<fs::path> base, const char* component) {
  if (!base) return base;
  return *base / component;
}

}  // namespace

AppResult<fs::path> covers_dir(const DataDirs& d) { return under(d.roaming_dir(), "covers"); }
AppResult<fs::path> settings_path(const DataDirs& d) { return under(d.roaming_dir(), "settings.json"); }
AppResult<fs::path> playlists_path(const DataDirs& d) { return under(d.roaming_dir(), "playlists.json"); }
AppResult<fs::path> scan_cache_path(const DataDirs& d) { return under(d.roaming_dir(), "scan_cache.json"); }
AppResult<fs::path> lyrics_cache_path(const DataDirs& d) { return under(d.roaming_dir(), "lyrics_cache.json"); }
AppResult<fs::path> offline_audio_dir(const DataDirs& d) { return under(d.local_dir(), "profile_audio"); }
AppResult<fs::path> log_dir(const DataDirs& d) { return under(d.local_dir(), "logs"); }
AppResult<fs::path> web_view_dir(const DataDirs& d) { return under(d.local_dir(), "webview"); }

}  // namespace orvalin
