#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvalin {

// What decides whether a file has changed since the last scan.
struct FileStamp {
  std::uint64_t mtime = 0;  // whole seconds since 1970, truncated; 0 before 1970
  std::uint64_t size = 0;
  // The last-write and status-change times to the nanosecond: what tells a file saved while it
  // was being read, even within the same second.
  std::int64_t exact_mtime_ns = 0;
  std::int64_t exact_ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of a file, following links; none when its metadata cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

struct WalkedFile {
  std::string key;  // key_from_relative_path of the path below the music folder
  std::filesystem::path path;
  FileStamp stamp;
};

// Hands every kept file to `keep`, in the order the file system lists them, and returns how
// many entries could not be read: folders that could not be listed, entries that could not be
// examined, kept files whose metadata could not be read. Recursive, never following a symbolic
// link (the root itself may be one). Keeps regular files only: a FIFO or a device called x.mp3
// would block the tag reader for ever.
std::uint64_t walk_music_folder(const std::filesystem::path& root, const std::function<void(WalkedFile&&)>& keep);

// Whether the file name ends in ".mp3" or ".flac", ASCII letters in any case.
bool has_audio_extension(std::string_view file_name);

// The extension after the last dot, ASCII lower-cased; "mp3" when there is none or it is not text.
std::string file_extension_lower(const std::filesystem::path& path);

}  // namespace orvalin
