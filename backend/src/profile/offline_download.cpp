/*
 * Fetches one track of the profile source straight into the offline folder: the settings yield the
 * session, the folder yields the target path, and download_stream does the transfer and updates
 * the caller's counters. Each check returns its own error first, so download_stream is reached
 * only with a session and a folder.
 */
#include "profile/offline_download.hpp"

#include "core/offline_file.hpp"
#include "core/settings_store.hpp"
#include "net/profile_session.hpp"

namespace orvalin {

AppResult<void> download_track_offline(const DataDirs& dirs, const std::string& track_id, TransferCounters& counters) {
  auto loaded = load_settings(dirs);
  if (!loaded) return unexpected(std::move(loaded.error()));
  const Settings& settings = *loaded;
  if (settings.active_source != "profile") return unexpected(AppError::message(kOfflineNeedsProfile));
  // On the profile source only a missing token leaves no session.
  auto session = profile_session(settings);
  if (!session) return unexpected(AppError::message(kNotSignedIn));
  auto folder = offline_audio_dir(dirs);
  if (!folder) return unexpected(std::move(folder.error()));
  return download_stream(session->server_url, session->token, track_id, offline_track_path(*folder, track_id),
                         counters);
}

void bind_offline_download_command(CommandTable& table) {
  table.bind("download_track_offline", [](const AppHandle&, const std::string& track_id) {
    // No counters are passed, so the process-wide ones from the declaration's default apply.
    return download_track_offline(system_data_dirs(), track_id);
  });
}

}  // namespace orvalin
