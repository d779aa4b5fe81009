#include "library/track_key.hpp"

#include <random>

#include <gtest/gtest.h>

#include "model/json/utf8.hpp"

namespace orvalin {
namespace {

// The escape of byte b: U+10FE00 + b.
std::string esc(unsigned char b) {
  std::string out;
  json::append_utf8(out, 0x10FE00 + b);
  return out;
}

TEST(TrackKey, ValidNamesAreTheirOwnKeys) {
  const char* names[] = {
      "Artist/Album/01 Song.mp3",
      "a.flac",
      "Artist/b\\c.mp3",                                    // a backslash is part of a Linux name
      "Caf\xC3\xA9 del Mar/\xC3\x80 bient\xC3\xB4t.mp3",    // accents
      "\xE6\x9D\xB1\xE4\xBA\xAC/\xE3\x81\x82.flac",         // CJK and kana
      "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F.mp3",       // Cyrillic
      "\xF0\x9F\x8E\xB5 \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9.mp3",  // emoji, a joined sequence
      "\xEF\xBF\xBD.mp3",                                   // a real U+FFFD in a name
      "\xEE\x80\x80 \xF3\xB0\x80\x80 \xF4\x8F\xBF\xBF.mp3",  // other private-use code points
      " lead and trail .mp3",
  };
  for (const char* name : names) {
    EXPECT_EQ(key_from_relative_path(name), name) << name;
    EXPECT_EQ(relative_path_from_key(name), name) << name;
  }
}

TEST(TrackKey, BytesThatAreNotTextGetKeysOfTheirOwn) {
  struct Case {
    std::string path;
    std::string key;
  } cases[] = {
      {"\xFF-a.mp3", esc(0xFF) + "-a.mp3"},
      {"\xFE-a.mp3", esc(0xFE) + "-a.mp3"},
      {"Caf\xE9/x.mp3", "Caf" + esc(0xE9) + "/x.mp3"},                   // Latin-1
      {"\xCF\xF0\xE8\xE2\xE5\xF2.mp3", esc(0xCF) + esc(0xF0) + esc(0xE8) + esc(0xE2) + esc(0xE5) + esc(0xF2) + ".mp3"},  // CP1251
      {"\x83\x5E\x83\x43.mp3", esc(0x83) + "^" + esc(0x83) + "C.mp3"},   // Shift-JIS: ASCII bytes stay
      {"\xE2\x82x.mp3", esc(0xE2) + esc(0x82) + "x.mp3"},                // a sequence cut short
      {"\xC0\xAF.mp3", esc(0xC0) + esc(0xAF) + ".mp3"},                  // overlong
      {"\xED\xA0\x80.mp3", esc(0xED) + esc(0xA0) + esc(0x80) + ".mp3"},  // a surrogate
      // A genuine code point of the escape block is escaped byte by byte.
      {"\xF4\x8F\xBA\x80.mp3", esc(0xF4) + esc(0x8F) + esc(0xBA) + esc(0x80) + ".mp3"},
  };
  for (const auto& c : cases) {
    const auto key = key_from_relative_path(c.path);
    EXPECT_EQ(key, c.key) << c.path;
    EXPECT_TRUE(json::is_valid_utf8(key)) << c.path;
    EXPECT_EQ(relative_path_from_key(key), c.path) << c.path;
  }
  EXPECT_NE(key_from_relative_path("\xFF-a.mp3"), key_from_relative_path("\xFE-a.mp3"));
}

TEST(TrackKey, EveryByteStringComesBack) {
  std::mt19937 random(7);
  const std::string alphabet = std::string("a/.\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\xF4\x8F\xBA\xBB\x80\xBF\xFF\xFE\xC0\xED\xA0", 22);
  for (int round = 0; round < 20000; ++round) {
    std::string path;
    const int length = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) {
      path.push_back(random() % 3 == 0 ? static_cast<char>(random() % 255 + 1) : alphabet[random() % alphabet.size()]);
    }
    const auto key = key_from_relative_path(path);
    ASSERT_TRUE(json::is_valid_utf8(key)) << path;
    const auto back = relative_path_from_key(key);
    // Only paths with empty, "." or ".." parts, which no walk gives, have no way back.
    bool walkable = true;
    for (std::size_t start = 0;;) {
      const auto slash = path.find('/', start);
      const auto part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      walkable = walkable && !part.empty() && part != "." && part != "..";
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    ASSERT_EQ(back, walkable ? std::optional<std::string>(path) : std::nullopt) << path;
  }
}

TEST(TrackKey, TextsThatAreNoFilesKeyLeadNowhere) {
  const std::string not_keys[] = {
      esc(0xC3) + esc(0xA9) + ".mp3",  // "é" spelled in escapes: its file's key is "é.mp3"
      "../outside.mp3", "a/../../b.mp3", "/etc/passwd", "a//b.mp3", "./a.mp3", "a/", "",
      std::string("\xFF", 1),           // not text at all
  };
  for (const auto& key : not_keys) {
    EXPECT_EQ(relative_path_from_key(key), std::nullopt) << key;
    EXPECT_EQ(music_file_from_key("/music", key), std::nullopt) << key;
  }
  EXPECT_EQ(music_file_from_key("/music", "Artist/" + esc(0xFF) + ".mp3"), std::filesystem::path("/music/Artist/\xFF.mp3"));
}

}  // namespace
}  // namespace orvalin
