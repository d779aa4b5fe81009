#pragma once
// Track keys and their files: the one place where a track's key (on the device source also its
// id, the name the page and the player know it by) and its file below the music folder meet.
// The scan makes keys here; the library commands and the player find a key's file here, never
// by joining the key to the folder themselves.
//
// A key is the path relative to the music folder with "/" between its parts. File names are
// bytes: a valid UTF-8 name is its own key, and each byte that is not part of valid UTF-8
// becomes one code point of U+10FE80-U+10FEFF (byte 0x80-0xFF), a genuine code point of that
// block in a name being escaped the same way, byte by byte. So every byte string has its own
// key and every key leads back to exactly its file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvalin {

// The key of a path relative to the music folder ("/" between its parts), as bytes.
std::string key_from_relative_path(std::string_view relative_path);

// The relative path whose key this is; none for a text that is no file's key (an escape that
// no name gives, an empty, "." or ".." part).
std::optional<std::string> relative_path_from_key(std::string_view key);

// The file of a key below the music folder; none when the key is no file's key.
std::optional<std::filesystem::path> music_file_from_key(const std::filesystem::path& music_folder, std::string_view key);

}  // namespace orvalin
