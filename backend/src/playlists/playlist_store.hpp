#pragma once
// playlists.json: the device source's playlists. Nothing is held between calls; every change
// reads the whole file, changes its copy and writes it back through the data-file writer.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "model/records/playlist.hpp"

namespace orvalin {

// What the store could make of the file.
struct StoredPlaylists {
  PlaylistsFile file;
  // The file is there but does not read as playlists: it is set aside before it is replaced.
  bool unreadable = false;
};

// Missing, unreadable, not UTF-8 or not a playlists file: empty, silently.
std::vector<Playlist> load_playlists(const std::filesystem::path& path);
StoredPlaylists read_stored_playlists(const std::filesystem::path& path);
// Two-space indented, keys in record order, no final newline.
AppResult<void> save_playlists(const std::filesystem::path& path, const PlaylistsFile& file);

// Where an unreadable playlists.json is kept before the first write replaces it.
std::filesystem::path playlists_backup_path(const std::filesystem::path& path);

// "pl_{ms since 1970}"; a time before 1970 gives "pl_0".
std::string local_playlist_id(std::chrono::system_clock::time_point at);

// One read-change-write of playlists.json under its lock, which excludes other threads and
// other processes from read to rename. The path is resolved before the read and again before
// the write.
using PlaylistChange = std::function<void(std::vector<Playlist>& playlists)>;
AppResult<void> change_local_playlists(const DataDirs& dirs, const PlaylistChange& change);

// The local forms of the six commands.
AppResult<std::vector<Playlist>> local_get_playlists(const DataDirs& dirs);
AppResult<Playlist> local_create_playlist(const DataDirs& dirs, const std::string& title, const std::string& description);
AppResult<void> local_update_playlist(const DataDirs& dirs, const std::string& playlist_id, const std::string& title,
                                      const std::string& description);
AppResult<void> local_delete_playlist(const DataDirs& dirs, const std::string& playlist_id);
AppResult<void> local_add_track(const DataDirs& dirs, const std::string& playlist_id, const std::string& track_id);
AppResult<void> local_remove_track(const DataDirs& dirs, const std::string& playlist_id, const std::string& track_id);

// Keeps, in order, the entries that differ from `track_id`.
void remove_track_id(std::vector<std::string>& tracks, const std::string& track_id);
// Keeps, in order, the playlists whose id differs from `playlist_id`.
void remove_playlist_by_id(std::vector<Playlist>& playlists, const std::string& playlist_id);

}  // namespace orvalin
