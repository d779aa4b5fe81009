#pragma once
// The one rule that names a track's file in the offline folder, so that a file one part of the
// program downloads is the file every other part looks for.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalin {

// One character for each character of the id: ASCII letters, digits and "-" as they are, every
// other character (a multi-byte one included) a single "_". Two ids that differ only in
// replaced characters share one file.
std::string sanitize_file_name(std::string_view id);

// The longest sanitised id that names its file as it is. A longer one would leave no room in a
// file name (255 bytes) for ".mp3" or for a temporary's ".part{number}".
inline constexpr std::size_t kLongestPlainOfflineStem = 200;

// The file's name without ".mp3": the sanitised id; for an id whose sanitised form is longer than
// kLongestPlainOfflineStem, its first 160 characters, "~" and a hash of the whole id, so that
// long ids sharing a beginning keep files of their own. "~" is in no sanitised id.
std::string offline_file_stem(std::string_view id);
bool is_hashed_offline_stem(std::string_view stem);

// "{offline_file_stem(id)}.mp3" in the offline folder.
std::filesystem::path offline_track_path(const std::filesystem::path& offline_folder, std::string_view id);

// Present when the system can tell anything about the path (any kind of entry); every failure to
// do so counts as missing.
bool offline_file_present(const std::filesystem::path& path);

}  // namespace orvalin
