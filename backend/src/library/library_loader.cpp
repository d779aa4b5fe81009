#include "library/library_loader.hpp"

#include <exception>
#include <system_error>

#include "core/settings_store.hpp"
#include "library/scan.hpp"
#include "profile/profile_session.hpp"

namespace orvalin {

namespace {

AppResult<std::vector<TrackDto>> load_from_server(const DataDirs& dirs, LibraryState& library) {
  // The source was chosen on one reading; the session comes from a fresh one, so a sign-in or
  // sign-out that landed in between is what this load sees.
  auto path = settings_path(dirs);
  if (!path) return unexpected(std::move(path.error()));
  auto session = profile_session(load_settings(*path));
  if (!session) return unexpected(AppError::message(kNotSignedIn));
  auto tracks = session->call("GET", "/api/library/tracks").max_required_on_402().record<TrackList>();
  if (!tracks) return unexpected(std::move(tracks.error()));
  library.fill(*tracks, std::nullopt);
  return std::move(*tracks);
}

AppResult<std::vector<TrackDto>> load_from_folder(const DataDirs& dirs, Runtime& runtime, const Settings& settings,
                                                  LibraryState& library) {
  if (!settings.music_folder) return unexpected(AppError::no_music_folder());
  const std::filesystem::path folder = *settings.music_folder;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec) || ec) {
    return unexpected(AppError::message(kMusicFolderGone + *settings.music_folder));
  }
  auto cache = scan_cache_path(dirs);
  if (!cache) return unexpected(std::move(cache.error()));
  auto covers = covers_dir(dirs);
  if (!covers) return unexpected(std::move(covers.error()));

  auto job = runtime.spawn_blocking([folder, paths = ScanPaths{*cache, *covers}] {
    return run_scan_blocking(folder, paths);
  });
  std::vector<TrackDto> tracks;
  try {
    tracks = job.get();
  } catch (const std::exception& e) {
    // The job threw or was dropped at shutdown: the runtime's own words for it.
    return unexpected(AppError::message(e.what()));
  }
  library.fill(tracks, folder);
  return tracks;
}

}  // namespace

AppResult<std::vector<TrackDto>> load_library(const DataDirs& dirs, Runtime& runtime, LibraryState& library) {
  const auto turn = library.load_turn();
  auto path = settings_path(dirs);
  if (!path) return unexpected(std::move(path.error()));
  const Settings settings = load_settings(*path);
  if (settings.active_source == "profile") return load_from_server(dirs, library);
  return load_from_folder(dirs, runtime, settings, library);
}

}  // namespace orvalin
