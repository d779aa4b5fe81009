#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/records/scan_cache.hpp"

namespace orvalin {

// "<digest>.png" or "<digest>.jpg": SipHash-1-3 (keys 0, 0) of the byte count (u64 little-endian)
// followed by the bytes, in lower-case hex; identical pictures share one file.
std::string cover_file_name(std::string_view bytes, std::string_view mime_type);

// The path (as text) of the picture's file in the covers folder, written once when missing;
// none when it cannot be written.
std::optional<std::string> store_cover(const std::filesystem::path& covers_dir, std::string_view bytes,
                                       std::string_view mime_type);

// After a scan: with anything unread, warns and touches nothing (a missing drive must not cost
// covers); otherwise deletes every plain file of the covers folder that no entry refers to.
void clean_up_covers(const ScanCache& cache, std::uint64_t unread, const std::filesystem::path& covers_dir);

}  // namespace orvalin
