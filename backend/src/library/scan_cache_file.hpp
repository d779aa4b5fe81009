#pragma once
#include <filesystem>
#include <string>

#include "core/app_error.hpp"
#include "library/scan_cache_reader.hpp"
#include "model/records/scan_cache.hpp"

namespace orvalin {

// The file's text: the cache as indented JSON (two spaces a level), a non-finite duration as 0.
std::string scan_cache_text(const ScanCache& cache);

// scan_cache_text through the sibling "….json.tmp", flushed, then renamed over the target;
// creates the folder first.
AppResult<void> save_scan_cache(const ScanCache& cache, const std::filesystem::path& path);

}  // namespace orvalin
