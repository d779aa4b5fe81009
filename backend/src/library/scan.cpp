#include "library/scan.hpp"

#include <deque>
#include <mutex>

#include <tbb/task_group.h>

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

}  // namespace

std::pair<std::string, CacheEntry> read_scan_entry(const std::string& key, const std::filesystem::path& path,
                                                   const std::filesystem::path& covers_dir) {
  CacheEntry entry;
  entry.track = read_track_file(path, key, covers_dir);
  const auto stamp = file_stamp(path).value_or(FileStamp{});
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
  auto loaded = read_scan_cache(paths.scan_cache);
  const bool cache_was_read = loaded.has_value();
  ScanCache old_cache = std::move(loaded).value_or(ScanCache{});
  ScanCache new_cache;

  // Misses are read on the pool while the walk goes on; a deque keeps each slot in place.
  std::deque<std::pair<std::string, CacheEntry>> read;
  tbb::task_group readers;
  const std::uint64_t unread = walk_music_folder(folder, [&](WalkedFile&& file) {
    const auto cached = old_cache.entries.find(file.key);
    if (cached != old_cache.entries.end() && cached->second.mtime == file.stamp.mtime &&
        cached->second.size == file.stamp.size) {
      // Moved, node and all, from the old cache to the new one; every file has a key of its own.
      auto node = old_cache.entries.extract(cached);
      node.mapped().mtime = file.stamp.mtime;
      node.mapped().size = file.stamp.size;
      new_cache.entries.insert(std::move(node));
      return;
    }
    auto& slot = read.emplace_back();
    readers.run([&slot, &paths, file = std::move(file)] {
      try {
        slot = read_scan_entry(file.key, file.path, paths.covers_dir);
      } catch (...) {
        // Nothing may escape a worker; the file is read again at the next scan.
        slot = {file.key, CacheEntry{0, 0, failure_record(file.path, file.key)}};
      }
    });
  });
  readers.wait();
  for (auto& [key, entry] : read) new_cache.entries.insert_or_assign(std::move(key), std::move(entry));

  // The result needs only the new cache: it is listed and sorted while the cache goes to disk.
  std::vector<TrackDto> tracks;
  tbb::task_group listing;
  listing.run([&] {
    tracks = list_scanned_tracks(new_cache);
    sort_by_title(tracks);
  });

  // Every old entry taken over unchanged and nothing read: the stored file already says it all,
  // and rewriting it would be most of the time of an unchanged scan.
  const bool same_as_stored = cache_was_read && read.empty() && old_cache.entries.empty();
  if (!same_as_stored) {
    // A cache that cannot be written only costs a slower next scan.
    (void)save_scan_cache(new_cache, paths.scan_cache);
  }
  clean_up_covers(new_cache, unread, paths.covers_dir);
  listing.wait();
  return tracks;
}

std::vector<TrackDto> run_scan_blocking(std::filesystem::path folder, ScanPaths paths) {
  return scan_music_folder(folder, paths);
}

}  // namespace orvalin
