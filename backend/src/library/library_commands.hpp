#pragma once
// The library commands: load the library (scan_library), have the server rescan it first
// (refresh_library) and choose the music folder (set_music_folder).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "core/dispatch/command_table.hpp"
#include "core/dispatch/dialogs.hpp"
#include "core/runtime/runtime.hpp"
#include "model/records/track.hpp"
#include "library/library_state.hpp"

namespace orvalin {

AppResult<std::vector<TrackDto>> scan_library(const DataDirs& dirs, Runtime& runtime, LibraryState& library);

// On the profile source the server rescans the account's library first; when it refuses, the
// library is not loaded again. On the device source the same as scan_library.
AppResult<std::vector<TrackDto>> refresh_library(const DataDirs& dirs, Runtime& runtime, LibraryState& library);

// The folder the user chose in the folder dialog, stored as text in settings.json; none when the
// dialog was cancelled. It does not scan: the next load uses the new folder.
AppResult<std::optional<std::string>> set_music_folder(const DataDirs& dirs, Dialogs& dialogs);

// Binds the three commands above and get_music_folder into the table, on the user's data folders;
// the scans run on the runtime's blocking pool.
void bind_library_commands(CommandTable& table, std::shared_ptr<Dialogs> dialogs, Runtime& runtime);

}  // namespace orvalin
