#pragma once
// download_track_offline: keeps one track of the profile source in the offline folder, outside
// the download queue; the caller learns the outcome from the answer alone.
#include <string>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "core/dispatch/command_table.hpp"
#include "profile/track_transfer.hpp"

namespace orvalin {

inline constexpr const char* kOfflineNeedsProfile = "il download offline serve solo in modalita' profilo";

AppResult<void> download_track_offline(const DataDirs& dirs, const std::string& track_id,
                                       TransferCounters& counters = process_transfer_counters());

// Binds download_track_offline into the table, on the user's data folders.
void bind_offline_download_command(CommandTable& table);

}  // namespace orvalin
