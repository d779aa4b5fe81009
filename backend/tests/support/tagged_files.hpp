#pragma once
// Tagged MP3 and FLAC files for the scan's tests and benchmark: one short tone is encoded per
// format once per process, then copied and tagged through TagLib.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.hpp"
#include "tone_files.hpp"

namespace orvalin::fixture {

using testing::TempDir;
using testing::run_tool;

struct PictureSpec {
  std::string mime_type;
  std::string bytes;
};

enum class TagKind { Id3v2, Ape, Id3v1, Xiph };

struct TagValues {
  TagKind kind = TagKind::Id3v2;
  std::string title, artist, album, genre;
  // Raw text items by their own name in that tag ("TYER", "TDRC", "YEAR", "DATE").
  std::map<std::string, std::string> items;
  std::vector<PictureSpec> pictures;
};

// The encoded tone of "mp3" or "flac", made on first use.
const std::filesystem::path& tone(std::string_view format);

// Copies the tone of the file's extension to `path` (creating folders) and writes the tags.
void make_audio_file(const std::filesystem::path& path, const std::vector<TagValues>& tags = {});

// Writes the tags into an existing file; the tags of kinds not listed are removed.
void write_tags(const std::filesystem::path& path, const std::vector<TagValues>& tags);

// Sets the file's last-write time to whole seconds since 1970 (may be negative).
void set_mtime(const std::filesystem::path& path, long long seconds, long nanoseconds = 0);

}  // namespace orvalin::fixture
