#include "library/scan.hpp"

#include <mutex>
#include <optional>
#include <sys/stat.h>

#include <tbb/parallel_for.h>

#include "library/cover_store.hpp"
#include "library/folder_walk.hpp"
#include "library/scan_cache_file.hpp"
#include "library/title_order.hpp"
#include "library/track_reader.hpp"

namespace orvalin {

namespace {

// Overlapping scans would share the cache's temporary file, and one's clean-up could delete a
// cover the other has just written.
std::mutex& scan_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct FileStamp {
  std::uint64_t mtime = 0;
  std::uint64_t size = 0;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Whole seconds, truncated; a time before 1970 counts as 0.
  const auto seconds = st.st_mtim.tv_sec;
  return FileStamp{seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

std::pair<std::string, CacheEntry> read_scan_entry(const std::string& key, const std::filesystem::path& path,
                                                   const std::filesystem::path& covers_dir) {
  CacheEntry entry;
  entry.track = read_track_file(path, key, covers_dir);
  const auto stamp = stamp_of(path).value_or(FileStamp{});
  entry.mtime = stamp.mtime;
  entry.size = stamp.size;
  return {key, std::move(entry)};
}

std::vector<TrackDto> list_scanned_tracks(const ScanCache& cache) {
  std::vector<TrackDto> tracks;
  tracks.reserve(cache.entries.size());
  for (const auto& [key, entry] : cache.entries) {
    tracks.push_back(entry.track);
    tracks.back().added_at = entry.mtime;
  }
  return tracks;
}

std::vector<TrackDto> scan_music_folder(const std::filesystem::path& folder, const ScanPaths& paths) {
  std::lock_guard lock(scan_mutex());
  FolderWalk walk = walk_music_folder(folder);
  std::uint64_t unread = walk.unread;
  auto loaded = read_scan_cache(paths.scan_cache);
  const bool cache_was_read = loaded.has_value();
  ScanCache old_cache = std::move(loaded).value_or(ScanCache{});
  ScanCache new_cache;

  std::vector<const WalkedFile*> misses;
  for (const auto& file : walk.files) {
    const auto stamp = stamp_of(file.path);
    if (!stamp) {
      ++unread;
      continue;
    }
    const auto cached = old_cache.entries.find(file.key);
    if (cached != old_cache.entries.end() && cached->second.mtime == stamp->mtime &&
        cached->second.size == stamp->size) {
      // Taken out of the old cache: a second file with the same (lossy) key is read afresh.
      auto node = old_cache.entries.extract(cached);
      new_cache.entries.insert_or_assign(file.key, CacheEntry{stamp->mtime, stamp->size, std::move(node.mapped().track)});
    } else {
      misses.push_back(&file);
    }
  }

  std::vector<std::pair<std::string, CacheEntry>> read(misses.size());
  tbb::parallel_for(std::size_t{0}, misses.size(), [&](std::size_t i) {
    const auto& file = *misses[i];
    try {
      read[i] = read_scan_entry(file.key, file.path, paths.covers_dir);
    } catch (...) {
      // Nothing may escape a worker; the file is read again at the next scan.
      read[i] = {file.key, CacheEntry{0, 0, failure_record(file.path, file.key)}};
    }
  });
  for (auto& [key, entry] : read) new_cache.entries.insert_or_assign(std::move(key), std::move(entry));

  // Every old entry taken over unchanged and nothing read: the stored file already says it all,
  // and rewriting it would be most of the time of an unchanged scan.
  const bool same_as_stored = cache_was_read && misses.empty() && old_cache.entries.empty();
  if (!same_as_stored) {
    // A cache that cannot be written only costs a slower next scan.
    (void)save_scan_cache(new_cache, paths.scan_cache);
  }
  clean_up_covers(new_cache, unread, paths.covers_dir);

  auto tracks = list_scanned_tracks(new_cache);
  sort_by_title(tracks);
  return tracks;
}

std::vector<TrackDto> run_scan_blocking(std::filesystem::path folder, ScanPaths paths) {
  return scan_music_folder(folder, paths);
}

}  // namespace orvalin
