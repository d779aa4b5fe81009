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

std::pair<std::string, CacheEntry> read_scan_entry(const WalkedFile& file, ScanCovers& covers) {
  auto read = read_track_file(file.path, file.key, covers);
  CacheEntry entry{file.stamp.mtime, file.stamp.size, std::move(read.track)};
  const auto after = file_stamp(file.path);
  if (after != file.stamp) {
    // Saved while it was read: the record may be of the old contents. Under the earlier stamp
    // the next scan sees the change, unless it happened within the same second at the same size.
    if (after && after->mtime == entry.mtime && after->size == entry.size) entry.size = kReadAgainSize;
  }
  if (read.cover_lost) entry.size = kReadAgainSize;
  return {file.key, std::move(entry)};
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
  // Listed once: a cached track whose cover file has gone is read again, so it gets it back.
  ScanCovers covers(paths.covers_dir);

  // Misses are read on the pool while the walk goes on; a deque keeps each slot in place.
  std::deque<std::pair<std::string, CacheEntry>> read;
  tbb::task_group readers;
  const std::uint64_t unread = walk_music_folder(folder, [&](WalkedFile&& file) {
    const auto cached = old_cache.entries.find(file.key);
    if (cached != old_cache.entries.end() && cached->second.mtime == file.stamp.mtime &&
        cached->second.size == file.stamp.size && covers.present(cached->second.track.cover)) {
      // Moved, node and all, from the old cache to the new one; every file has a key of its own.
      auto node = old_cache.entries.extract(cached);
      node.mapped().mtime = file.stamp.mtime;
      node.mapped().size = file.stamp.size;
      new_cache.entries.insert(std::move(node));
      return;
    }
    auto& slot = read.emplace_back();
    readers.run([&slot, &covers, file = std::move(file)] {
      try {
        slot = read_scan_entry(file, covers);
      } catch (...) {
        // Nothing may escape a worker; the file is read again at the next scan.
        slot = {file.key, CacheEntry{file.stamp.mtime, kReadAgainSize, failure_record(file.path, file.key)}};
      }
    });
  });
  readers.wait();
  // The new covers go to disk together; a track whose cover did not get there is read again.
  const auto lost = covers.commit();
  for (auto& [key, entry] : read) {
    if (entry.track.cover && lost.count(*entry.track.cover) != 0) {
      entry.track.cover.reset();
      entry.size = kReadAgainSize;
    }
    new_cache.entries.insert_or_assign(std::move(key), std::move(entry));
  }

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
