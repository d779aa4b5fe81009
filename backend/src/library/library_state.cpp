#include "library/library_state.hpp"

#include "library/track_key.hpp"

namespace orvalin {

std::uint64_t LibraryState::begin_load() {
  std::lock_guard lock(load_mutex_);
  return ++started_;
}

std::vector<TrackDto> LibraryState::place_load(std::uint64_t ticket, std::vector<TrackDto> tracks,
                                               std::optional<std::filesystem::path> music_folder) {
  std::lock_guard lock(load_mutex_);
  if (ticket < placed_) return list_in_place();
  // Under the lock, so that the folder and the map of two loads never mix.
  fill(tracks, std::move(music_folder));
  placed_ = ticket;
  placed_ids_.clear();
  placed_ids_.reserve(tracks.size());
  for (const TrackDto& t : tracks) placed_ids_.push_back(t.id);
  return tracks;
}

std::optional<std::vector<TrackDto>> LibraryState::placed_after(std::uint64_t ticket) const {
  std::lock_guard lock(load_mutex_);
  if (ticket >= placed_) return std::nullopt;
  return list_in_place();
}

std::vector<TrackDto> LibraryState::list_in_place() const {
  std::vector<TrackDto> list;
  list.reserve(placed_ids_.size());
  visit_library_tracks(placed_ids_, [&](const TrackDto& t) { list.push_back(t); });
  return list;
}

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
