#pragma once
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records/scan_cache.hpp"
#include "model/records/track.hpp"
#include "library/folder_walk.hpp"

namespace orvalin {

inline constexpr std::string_view kScanLogTarget = "app_lib::library::scan";

// Where a scan keeps what outlives it.
struct ScanPaths {
  std::filesystem::path scan_cache;  // scan_cache.json
  std::filesystem::path covers_dir;  // the covers folder
};

// The tracks of the music folder, sorted by title. Unchanged files (same mtime second and size)
// come from the cache without being opened; new and changed ones are read in parallel. Never
// fails: unreadable entries are counted, and with any of them no cover is removed. Scans of
// the process run one at a time.
std::vector<TrackDto> scan_music_folder(const std::filesystem::path& folder, const ScanPaths& paths);

// The job the library loader hands to the blocking pool: owns its copies of the paths.
std::vector<TrackDto> run_scan_blocking(std::filesystem::path folder, ScanPaths paths);

class ScanCovers;

// No file is this long: an entry stored with it is read again by the next scan, whatever the
// file's stamp. Its mtime stays true, so the track keeps its addedAt.
inline constexpr std::uint64_t kReadAgainSize = std::numeric_limits<std::uint64_t>::max();

// One miss: the file's record under the stamp the walk took before the read. A file whose stamp
// differs after the read was saved meanwhile, and a file whose picture could not be stored
// lacks its cover: both are stored so that the next scan reads them again.
std::pair<std::string, CacheEntry> read_scan_entry(const WalkedFile& file, ScanCovers& covers);

// Every entry's track with addedAt taken from the entry's mtime, in the map's order.
std::vector<TrackDto> list_scanned_tracks(const ScanCache& cache);

}  // namespace orvalin
