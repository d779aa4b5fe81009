#pragma once
// The library loader: fills LibraryState from the server's track list on the profile source, or
// from the scan of the music folder on the device source, and returns the list it loaded.
#include <vector>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "core/runtime/runtime.hpp"
#include "model/records/track.hpp"
#include "net/call_budget.hpp"
#include "library/library_state.hpp"

namespace orvalin {

// The profile source's list of tracks.
extern const ServerCallDecl kLibraryListCall;

inline constexpr const char* kMusicFolderGone = "la cartella musica configurata non esiste piu': ";

// Reads settings.json anew. The server's list comes in the server's order, the scan's sorted by
// title; the scan runs on the runtime's blocking pool, and neither it nor the server's list is
// waited for with a lock held, so a device load never waits for a profile load. Of overlapping
// loads the one started last is left in place (LibraryState::place_load), and a load overtaken
// by it answers that library. A failure leaves LibraryState as it was.
AppResult<std::vector<TrackDto>> load_library(const DataDirs& dirs, Runtime& runtime, LibraryState& library);

}  // namespace orvalin
