#pragma once
// The library of the last successful load, kept so that the player commands can turn track ids
// into files without asking the page. Nothing of it is saved: it starts empty at every start.
#include <cstdint>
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
  // Whole loads may overlap, and a load from a server that never answers must not hold back one
  // from the disk. Each load takes a number as it starts; of the loads that succeed, the one that
  // started last is the one left in place, whatever order they end in.
  [[nodiscard]] std::uint64_t begin_load();
  // Puts the result of the load numbered `ticket` in place (fill), unless a load that started
  // later is in place already. Answers the list now in place: this load's, or the later one's.
  std::vector<TrackDto> place_load(std::uint64_t ticket, std::vector<TrackDto> tracks,
                                   std::optional<std::filesystem::path> music_folder);
  // The list in place when a load that started after `ticket` put it there; none otherwise.
  std::optional<std::vector<TrackDto>> placed_after(std::uint64_t ticket) const;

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
  // The placed list again from the map, under load_mutex_.
  std::vector<TrackDto> list_in_place() const;

  // Taken only while one load's result is put in place, never across a load's own work.
  mutable std::mutex load_mutex_;
  std::uint64_t started_ = 0;
  std::uint64_t placed_ = 0;  // the number of the load in place; 0 before the first
  std::vector<std::string> placed_ids_;  // the list in place, in its order
  mutable std::shared_mutex tracks_mutex_;
  std::map<std::string, TrackDto, std::less<>> tracks_;
  mutable std::shared_mutex folder_mutex_;
  std::optional<std::filesystem::path> music_folder_;
};

}  // namespace orvalin
