#pragma once
// The six playlist commands. Each call decides anew where the playlists are: the device source
// keeps them in playlists.json, the profile source on the music server. The two collections are
// never merged and a playlist command never falls back from one to the other.
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "core/dispatch/command_table.hpp"
#include "model/records/playlist.hpp"
#include "net/profile_session.hpp"

namespace orvalin {

// A session for "profile" (exactly) with a stored token, the empty one included; none for any
// other source; "non hai effettuato l'accesso al profilo" for "profile" without a token.
AppResult<std::optional<ProfileSession>> playlist_session(const DataDirs& dirs);

AppResult<std::vector<Playlist>> get_playlists(const DataDirs& dirs);
AppResult<Playlist> create_playlist(const DataDirs& dirs, const std::string& title, const std::string& description);
AppResult<void> update_playlist(const DataDirs& dirs, const std::string& playlist_id, const std::string& title,
                                const std::string& description);
AppResult<void> delete_playlist(const DataDirs& dirs, const std::string& playlist_id);
AppResult<void> add_track_to_playlist(const DataDirs& dirs, const std::string& playlist_id, const std::string& track_id);
AppResult<void> remove_track_from_playlist(const DataDirs& dirs, const std::string& playlist_id,
                                           const std::string& track_id);

// Binds the six commands, on the user's data folders.
void bind_playlist_commands(CommandTable& table);

}  // namespace orvalin
