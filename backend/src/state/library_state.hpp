#pragma once
// The library of the last successful load, kept so that the player commands can turn track ids
// into files without asking the page. Nothing of it is saved: it starts empty at every start.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "model/records/track.hpp"

namespace orvalin {

class LibraryState {
 public:
  // Held by a library load from its reading of the settings to its fill, so whole loads take
  // turns: the folder and the map always come from one and the same load, and the load that
  // started last is the one left in place. Readers never wait for it.
  [[nodiscard]] std::unique_lock<std::mutex> load_turn();

  // Puts one load's result in place: first the music folder (none after a load from the
  // server), then the track map, each under its own lock and never both at once. A repeated id
  // keeps its later record.
  void fill(const std::vector<TrackDto>& tracks, std::optional<std::filesystem::path> music_folder);

  // A copy of the track with this id.
  std::optional<TrackDto> lookup_library_track(const std::string& id) const;
  // Calls `visit` with the track of each id, in order, under one read lock: ids the library does
  // not hold are left out, a repeated id is visited again. `visit` copies what it keeps.
  template <class Ids, class F>
  void visit_library_tracks(const Ids& ids, F&& visit) const {
    std::shared_lock lock(tracks_mutex_);
    for (const auto& id : ids) {
      if (auto it = tracks_.find(id); it != tracks_.end()) visit(it->second);
    }
  }
  // Calls `visit` with every id the library holds, under one read lock.
  template <class F>
  void visit_library_ids(F&& visit) const {
    std::shared_lock lock(tracks_mutex_);
    for (const auto& entry : tracks_) visit(entry.first);
  }
  // The file of the id (a track key) below the music folder of the last device load; none
  // without one, or for an id that is no file's key.
  std::optional<std::filesystem::path> local_track_path(const std::string& id) const;
  std::optional<std::filesystem::path> music_folder() const;
  std::size_t size() const;

 private:
  std::mutex load_mutex_;
  mutable std::shared_mutex tracks_mutex_;
  std::map<std::string, TrackDto, std::less<>> tracks_;
  mutable std::shared_mutex folder_mutex_;
  std::optional<std::filesystem::path> music_folder_;
};

}  // namespace orvalin
