#include "library/library_loader.hpp"

#include <exception>
#include <system_error>

#include "core/settings_store.hpp"
#include "library/scan.hpp"
#include "net/profile_session.hpp"

namespace orvalin {

// 50,000 tracks of every field are some 12 MB and 600,000 values: room for long names and more
// tracks, and a slow link brings 64 MB well within the ten minutes.
const ServerCallDecl kLibraryListCall("library list",
                                      {kMaxJsonReply, 2'000'000, kNameText, std::chrono::minutes{10}});

namespace {

// One load's result before it is put in place.
struct Loaded {
  std::vector<TrackDto> tracks;
  std::optional<std::filesystem::path> music_folder;
};

AppResult<Loaded> load_from_server(const DataDirs& dirs) {
  // The source was chosen on one reading; the session comes from a fresh one, so a sign-in or
  // sign-out that landed in between is what this load sees.
  auto settings = load_settings(dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  auto session = profile_session(*settings);
  if (!session) return unexpected(AppError::message(kNotSignedIn));
  auto tracks = session->call("GET", "/api/library/tracks", kLibraryListCall).max_required_on_402().record<TrackList>();
  if (!tracks) return unexpected(std::move(tracks.error()));
  return Loaded{std::move(*tracks), std::nullopt};
}

AppResult<Loaded> load_from_folder(const DataDirs& dirs, Runtime& runtime, const Settings& settings) {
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
  try {
    return Loaded{job.get(), folder};
  } catch (const std::exception& e) {
    // The job threw or was dropped at shutdown: the runtime's own words for it.
    return unexpected(AppError::message(e.what()));
  }
}

AppResult<Loaded> load_from_source(const DataDirs& dirs, Runtime& runtime) {
  auto loaded = load_settings(dirs);
  if (!loaded) return unexpected(std::move(loaded.error()));
  const Settings& settings = *loaded;
  if (settings.active_source == "profile") return load_from_server(dirs);
  return load_from_folder(dirs, runtime, settings);
}

}  // namespace

AppResult<std::vector<TrackDto>> load_library(const DataDirs& dirs, Runtime& runtime, LibraryState& library) {
  const std::uint64_t ticket = library.begin_load();
  auto loaded = load_from_source(dirs, runtime);
  if (!loaded) {
    // Overtaken by a later load that is in place already: that library is the answer.
    if (auto later = library.placed_after(ticket)) return std::move(*later);
    return unexpected(std::move(loaded.error()));
  }
  return library.place_load(ticket, std::move(loaded->tracks), std::move(loaded->music_folder));
}

}  // namespace orvalin
