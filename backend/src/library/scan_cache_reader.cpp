/*
 * Turns the file's bytes into a ScanCache, folding a failed read and a failed parse into one empty
 * result, which load_scan_cache replaces with a default cache.
 */
#include "library/scan_cache_reader.hpp"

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

}  // namespace orvalin
