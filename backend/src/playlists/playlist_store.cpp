/*
 * Keeps the device's playlists in one JSON file that is read whole and written whole. Every change
 * is a small function on the list, handed to change_local_playlists, which takes the lock, reads,
 * applies it, sets an unreadable file aside and saves. Listing goes straight through
 * load_playlists and takes no lock. An id that matches nothing is not an error: the list is
 * written back as it was and the change succeeds.
 */
#include "playlists/playlist_store.hpp"

#include <algorithm>
#include <filesystem>

#include "core/data_file.hpp"
#include "model/json/json.hpp"

namespace orvalin {

namespace fs = std::filesystem;

StoredPlaylists read_stored_playlists(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  // A missing file is an ordinary first run, with nothing to set aside. Any other read failure
  // means something is there, so the flag makes a later change keep it before replacing it.
  if (!bytes) return {{}, bytes.error().kind != FileReadError::Kind::Missing};
  auto file = json::read_text<PlaylistsFile>(*bytes);
  if (!file) return {{}, true};
  return {std::move(*file), false};
}

// The list is moved out of a temporary into the returned value. The unreadable flag is dropped, so
// this form suits reading only; a change needs read_stored_playlists.
std::vector<Playlist> load_playlists(const fs::path& path) { return std::move(read_stored_playlists(path).file.playlists); }

AppResult<void> save_playlists(const fs::path& path, const PlaylistsFile& file) {
  return write_data_file(path, json::write_indented(file));
}

fs::path playlists_backup_path(const fs::path& path) {
  fs::path backup = path;
  // Appends to the whole name, so playlists.json becomes playlists.json.bak; replacing the
  // extension would give playlists.bak.
  backup += ".bak";
  return backup;
}

std::string local_playlist_id(std::chrono::system_clock::time_point at) {
  // The cast drops fractions of a millisecond: 1.5009 seconds after 1970 gives 1500 and the id
  // "pl_1500".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return "pl_" + std::to_string(ms < 0 ? 0 : ms);
}

namespace {

// The hand-edited file that does not read is kept as it is, byte for byte, under ".bak" (the
// latest one only); when even that cannot be done, nothing is replaced.
AppResult<void> set_aside(const fs::path& path) {
  // The raw bytes are read again because StoredPlaylists holds only the parsed form, which is
  // empty for a file that did not parse.
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    // The file has gone since the first read, so there is nothing to keep and the change may go
    // on.
    if (bytes.error().kind == FileReadError::Kind::Missing) return {};
    return unexpected(AppError::io(bytes.error().text));
  }
  return write_data_file(playlists_backup_path(path), *bytes);
}

}  // namespace

AppResult<void> change_local_playlists(const DataDirs& dirs, const PlaylistChange& change) {
  auto path = playlists_path(dirs);
  if (!path) return unexpected(std::move(path.error()));
  // The lock file lives beside the data file, so its folder has to exist before the first read.
  if (auto made = create_private_folders(path->parent_path()); !made) return made;
  auto lock = FileLock::acquire(lock_sibling(*path));
  if (!lock) return unexpected(std::move(lock.error()));

  // Read only once the lock is held; a list read earlier could lack another writer's change, and
  // saving it would undo that change.
  StoredPlaylists stored = read_stored_playlists(*path);
  // After a missing or unreadable file the change gets an empty list, so a create then yields a
  // file with just the new playlist.
  change(stored.file.playlists);

  auto target = playlists_path(dirs);
  if (!target) return unexpected(std::move(target.error()));
  // If the path now resolves elsewhere, the unreadable file is not the one about to be replaced
  // and needs no copy.
  if (stored.unreadable && *target == *path) {
    if (auto kept = set_aside(*target); !kept) return kept;
  }
  // Written from the record read, not from a copy: the file may hold a hundred thousand ids.
  return save_playlists(*target, stored.file);
}

AppResult<std::vector<Playlist>> local_get_playlists(const DataDirs& dirs) {
  auto path = playlists_path(dirs);
  if (!path) return unexpected(std::move(path.error()));
  return load_playlists(*path);
}

AppResult<Playlist> local_create_playlist(const DataDirs& dirs, const std::string& title, const std::string& description) {
  Playlist created;
  auto done = change_local_playlists(dirs, [&](std::vector<Playlist>& playlists) {
    // Filled in before the write, but returned only when the write succeeded. The list gets a
    // copy, so `created` stays whole for the caller.
    created = Playlist{local_playlist_id(std::chrono::system_clock::now()), title, description, {}};
    playlists.push_back(created);
  });
  if (!done) return unexpected(std::move(done.error()));
  return created;
}

namespace {

// Null when no id matches. The pointer leads into the vector, so it must not be used after
// playlists are added or removed.
Playlist* first_with_id(std::vector<Playlist>& playlists, const std::string& playlist_id) {
  auto it = std::find_if(playlists.begin(), playlists.end(), [&](const Playlist& p) { return p.id == playlist_id; });
  return it == playlists.end() ? nullptr : &*it;
}

}  // namespace

AppResult<void> local_update_playlist(const DataDirs& dirs, const std::string& playlist_id, const std::string& title,
                                      const std::string& description) {
  return change_local_playlists(dirs, [&](std::vector<Playlist>& playlists) {
    if (Playlist* p = first_with_id(playlists, playlist_id)) {
      p->title = title;
      p->description = description;
    }
  });
}

AppResult<void> local_delete_playlist(const DataDirs& dirs, const std::string& playlist_id) {
  return change_local_playlists(dirs, [&](std::vector<Playlist>& playlists) { remove_playlist_by_id(playlists, playlist_id); });
}

AppResult<void> local_add_track(const DataDirs& dirs, const std::string& playlist_id, const std::string& track_id) {
  return change_local_playlists(dirs, [&](std::vector<Playlist>& playlists) {
    Playlist* p = first_with_id(playlists, playlist_id);
    // A track is listed once: adding "a" to [a, b] changes nothing, adding "c" gives [a, b, c].
    if (p && std::find(p->tracks.begin(), p->tracks.end(), track_id) == p->tracks.end()) p->tracks.push_back(track_id);
  });
}

AppResult<void> local_remove_track(const DataDirs& dirs, const std::string& playlist_id, const std::string& track_id) {
  return change_local_playlists(dirs, [&](std::vector<Playlist>& playlists) {
    if (Playlist* p = first_with_id(playlists, playlist_id)) remove_track_id(p->tracks, track_id);
  });
}

void remove_track_id(std::vector<std::string>& tracks, const std::string& track_id) {
  // Drops every copy, which matters for a hand-edited file with repeats: removing "a" from [a, b,
  // a] leaves [b].
  std::erase(tracks, track_id);
}

void remove_playlist_by_id(std::vector<Playlist>& playlists, const std::string& playlist_id) {
  // Removes all playlists with the id, while first_with_id changes just the first.
  std::erase_if(playlists, [&](const Playlist& p) { return p.id == playlist_id; });
}

}  // namespace orvalin
