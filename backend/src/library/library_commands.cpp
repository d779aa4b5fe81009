/*
 * Implements the library commands and binds them by name into the command table. Scanning and
 * refreshing both end in load_library; on the profile source a refresh first asks the server to
 * rescan, and an error there ends the command before anything is loaded. Choosing a folder only
 * changes the settings, which the next load reads anew. A failing step hands its error back in the
 * AppResult.
 */
#include "library/library_commands.hpp"

#include "core/settings_store.hpp"
#include "library/library_loader.hpp"
#include "model/json/utf8.hpp"
#include "net/profile_session.hpp"

namespace orvalin {

// The server walks its whole library before it answers: minutes for a large one. Its reply is
// not read.
const ServerCallDecl kRescanCall("library rescan",
                                 {std::size_t{64} << 10, 1'000, kShownText, std::nullopt, std::chrono::minutes{10}});

AppResult<std::vector<TrackDto>> scan_library(const DataDirs& dirs, Runtime& runtime, LibraryState& library) {
  return load_library(dirs, runtime, library);
}

AppResult<std::vector<TrackDto>> refresh_library(const DataDirs& dirs, Runtime& runtime, LibraryState& library) {
  auto loaded = load_settings(dirs);
  if (!loaded) return unexpected(std::move(loaded.error()));
  const Settings& settings = *loaded;
  // This reading of the settings decides only whether to rescan; load_library reads them again and
  // picks the source for itself.
  if (settings.active_source == "profile") {
    auto session = profile_session(settings);
    if (!session) return unexpected(AppError::message(kNotSignedIn));
    auto rescan = session->call("POST", "/api/library/rescan", kRescanCall).max_required_on_402().status_only();
    if (!rescan) return unexpected(std::move(rescan.error()));
  }
  return load_library(dirs, runtime, library);
}

AppResult<std::optional<std::string>> set_music_folder(const DataDirs& dirs, Dialogs& dialogs) {
  // Two layers: an empty outer value is a cancelled dialog, while an inner error means the dialog
  // itself failed.
  auto chosen = dialogs.pick_folder();
  if (!chosen) return std::optional<std::string>();
  if (!*chosen) return unexpected(AppError::message(std::move(chosen->error())));
  std::string folder = json::lossy_utf8((*chosen)->native());
  // The lambda copies `folder` instead of moving it, since the same string is returned once the
  // save has succeeded.
  auto saved = update_settings(dirs, [&](Settings& s) { s.music_folder = folder; });
  if (!saved) return unexpected(std::move(saved.error()));
  return std::optional<std::string>(std::move(folder));
}

void bind_library_commands(CommandTable& table, std::shared_ptr<Dialogs> dialogs, Runtime& runtime) {
  // `runtime` is captured by reference and must outlive the table's use of these commands, while
  // the dialogs are kept alive by the shared pointer copied into theirs.
  table.bind("scan_library", [&runtime](const AppHandle&, LibraryState& library) {
    return scan_library(system_data_dirs(), runtime, library);
  });
  table.bind("refresh_library", [&runtime](const AppHandle&, LibraryState& library) {
    return refresh_library(system_data_dirs(), runtime, library);
  });
  table.bind("set_music_folder", [dialogs](const AppHandle&) -> AppResult<std::optional<std::string>> {
    // No dialog to show (a shell without one) reads as a cancelled one.
    if (!dialogs) return std::optional<std::string>();
    return set_music_folder(system_data_dirs(), *dialogs);
  });
  table.bind("get_music_folder", [](const AppHandle&) -> AppResult<std::optional<std::string>> {
    auto settings = load_settings(system_data_dirs());
    if (!settings) return unexpected(std::move(settings.error()));
    return std::move(settings->music_folder);
  });
}

}  // namespace orvalin
