#pragma once
// The one rule that names a track's file in the offline folder, so that a file one part of the
// program downloads is the file every other part looks for.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalin {

// One character for each character of the id: ASCII letters, digits and "-" as they are, every
// other character (a multi-byte one included) a single "_". Two ids that differ only in
// replaced characters share one file.
std::string sanitize_file_name(std::string_view id);

// "{sanitised id}.mp3" in the offline folder.
std::filesystem::path offline_track_path(const std::filesystem::path& offline_folder, std::string_view id);

// Present when the system can tell anything about the path (any kind of entry); every failure to
// do so counts as missing.
bool offline_file_present(const std::filesystem::path& path);

}  // namespace orvalin
