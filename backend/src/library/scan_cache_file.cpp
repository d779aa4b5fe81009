#include "library/scan_cache_file.hpp"

#include <algorithm>
#include <cmath>

#include "core/data_file.hpp"
#include "model/json/json.hpp"

namespace orvalin {

std::optional<ScanCache> read_scan_cache(const std::filesystem::path& path) {
  const auto text = read_file_bytes(path);
  if (!text) return std::nullopt;
  auto cache = json::read_text<ScanCache>(*text);
  if (!cache) return std::nullopt;
  return std::move(*cache);
}

ScanCache load_scan_cache(const std::filesystem::path& path) { return read_scan_cache(path).value_or(ScanCache{}); }

AppResult<void> save_scan_cache(const ScanCache& cache, const std::filesystem::path& path) {
  // A non-finite duration would be written as null, which no reader accepts: the whole cache
  // would be lost at every start.
  const auto finite = [](const auto& item) { return std::isfinite(item.second.track.duration_secs); };
  if (!std::all_of(cache.entries.begin(), cache.entries.end(), finite)) {
    ScanCache copy = cache;
    for (auto& [key, entry] : copy.entries) {
      if (!std::isfinite(entry.track.duration_secs)) entry.track.duration_secs = 0.0;
    }
    return write_data_file(path, json::write_indented(copy));
  }
  // The writer's temporary sibling of scan_cache.json is scan_cache.json.tmp.
  return write_data_file(path, json::write_indented(cache));
}

}  // namespace orvalin
