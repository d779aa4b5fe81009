#include "state/library_state.hpp"

#include "library/track_key.hpp"

namespace orvalin {

std::unique_lock<std::mutex> LibraryState::load_turn() { return std::unique_lock(load_mutex_); }

void LibraryState::fill(const std::vector<TrackDto>& tracks, std::optional<std::filesystem::path> music_folder) {
  // Built before any lock is taken, so the write lock is held only for the swap.
  std::map<std::string, TrackDto, std::less<>> map;
  for (const auto& t : tracks) map.insert_or_assign(t.id, t);

  {
    std::unique_lock lock(folder_mutex_);
    music_folder_ = std::move(music_folder);
  }
  std::unique_lock lock(tracks_mutex_);
  // The old map, now in `map`, is freed after the locks are released.
  tracks_.swap(map);
}

std::optional<TrackDto> LibraryState::lookup_library_track(const std::string& id) const {
  std::shared_lock lock(tracks_mutex_);
  auto it = tracks_.find(id);
  if (it == tracks_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::filesystem::path> LibraryState::local_track_path(const std::string& id) const {
  std::shared_lock lock(folder_mutex_);
  if (!music_folder_) return std::nullopt;
  return music_file_from_key(*music_folder_, id);
}

std::optional<std::filesystem::path> LibraryState::music_folder() const {
  std::shared_lock lock(folder_mutex_);
  return music_folder_;
}

std::size_t LibraryState::size() const {
  std::shared_lock lock(tracks_mutex_);
  return tracks_.size();
}

}  // namespace orvalin
