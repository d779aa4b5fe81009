#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvalin {

struct WalkedFile {
  std::string key;  // the path below the music folder, "/" between the parts, lossy UTF-8
  std::filesystem::path path;
};

struct FolderWalk {
  std::vector<WalkedFile> files;  // in the order the file system lists them
  std::uint64_t unread = 0;       // folders that could not be listed, entries that could not be examined
};

// Recursive, never following a symbolic link (the root itself may be one). Keeps regular files
// only: a FIFO or a device called x.mp3 would block the tag reader for ever.
FolderWalk walk_music_folder(const std::filesystem::path& root);

// Whether the file name ends in ".mp3" or ".flac", ASCII letters in any case.
bool has_audio_extension(std::string_view file_name);

// The extension after the last dot, ASCII lower-cased; "mp3" when there is none or it is not text.
std::string file_extension_lower(const std::filesystem::path& path);

}  // namespace orvalin
