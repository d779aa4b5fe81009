#pragma once
// Reading the scan cache on its own, so that the player can read the rates in it without the
// writer and the tag reader behind it.
#include <filesystem>
#include <optional>

#include "model/records/scan_cache.hpp"

namespace orvalin {

// None when the file is missing, unreadable or does not parse.
std::optional<ScanCache> read_scan_cache(const std::filesystem::path& path);

// A missing, unreadable or unparsable file gives an empty cache, silently.
ScanCache load_scan_cache(const std::filesystem::path& path);

}  // namespace orvalin
