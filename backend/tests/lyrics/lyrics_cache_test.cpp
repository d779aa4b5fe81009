/*
 * Checks how the lyrics cache file is read, converted and written back, and how the state is built
 * from it at start. Most tests write a file by hand, load it and compare the map, where an entry
 * without a value means the track is known to have no lyrics. Loading returns a map whatever the
 * file holds, so bad input shows up as an empty map or an empty entry and not as an error.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "lyrics/lyrics_cache.hpp"
#include "lyrics/lyrics_state.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

class LyricsCacheTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "lyrics_cache.json"; }
  void write(const std::string& text) const { testing::write_file(file(), text); }
  std::string read() const { return testing::file_text(file()); }
  testing::TempDir tmp_;
  // A reference into tmp_, so tmp_ has to be declared first and live as long.
  const std::filesystem::path& dir_ = tmp_.path();
};

TEST_F(LyricsCacheTest, ReadsTheCurrentLayout) {
  write(R"({"entries":{"a":null,"b":{"plain":"x","synced":"[00:01.00]x","synced_checked":true}}})");
  const auto cache = load_lyrics_cache(file());
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_FALSE(cache.at("a"));
  EXPECT_EQ(cache.at("b")->synced, "[00:01.00]x");
}

// Converted text is marked as not checked for synchronised lyrics, and that mark must survive the
// save.
TEST_F(LyricsCacheTest, ConvertsTheOlderLayoutAndRewritesItCurrent) {
  write(R"({"entries":{"a":"plain words","b":null}})");
  const auto cache = load_lyrics_cache(file());
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.at("a"), (Lyrics{"plain words", std::nullopt, false}));
  EXPECT_FALSE(cache.at("b"));
  ASSERT_TRUE(save_lyrics_cache(file(), cache));
  EXPECT_EQ(read(),
            "{\n  \"entries\": {\n    \"a\": {\n      \"plain\": \"plain words\",\n      \"synced\": null,\n"
            "      \"synced_checked\": false\n    },\n    \"b\": null\n  }\n}");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "lyrics_cache.json.tmp"));
  EXPECT_EQ(load_lyrics_cache(file()), cache);
}

// One bad entry empties the whole map, as the number 5 in place of a text shows. A missing file
// gives the same result.
TEST_F(LyricsCacheTest, AnythingElseStartsEmpty) {
  for (const std::string text : {"", "not json", "{\"entries\":null}", "{\"entries\":{\"a\":{\"synced_checked\":null}}}",
                                 "{\"entries\":{\"a\":5}}", "\xff\xfe"}) {
    write(text);
    EXPECT_TRUE(load_lyrics_cache(file()).empty()) << text;
  }
  std::filesystem::remove(file());
  EXPECT_TRUE(load_lyrics_cache(file()).empty());
}

// Kept by an older build, which took a record of any length: such a text is no lyrics.
TEST_F(LyricsCacheTest, AnOverlongTextReadsAsNothingFound) {
  // One byte over the limit of 131072. Dropping a character, as entry c does, lands exactly on it
  // and is kept, while b loses its short plain text along with the long synchronised one.
  const std::string over(128 * 1024 + 1, 'x');
  write(R"({"entries":{"a":{"plain":")" + over + R"(","synced":null,"synced_checked":true},)"
        R"("b":{"plain":"p","synced":"[00:01.00])" + over + R"(","synced_checked":true},)"
        R"("c":{"plain":")" + over.substr(1) + R"(","synced":null,"synced_checked":true}}})");
  const auto cache = load_lyrics_cache(file());
  EXPECT_EQ(cache.at("a"), std::nullopt);
  EXPECT_EQ(cache.at("b"), std::nullopt);
  EXPECT_EQ(cache.at("c"), (Lyrics{over.substr(1), std::nullopt, true}));
  // The limit also applies to the older layout, where the entry is a bare string.
  write(R"({"entries":{"a":")" + over + R"("}})");
  EXPECT_EQ(load_lyrics_cache(file()), (LyricsMap{{"a", std::nullopt}}));
}

TEST_F(LyricsCacheTest, StateLoadsFromTheDataFolder) {
  write(R"({"entries":{"t":null}})");
  FolderDataDirs dirs(dir_);
  EXPECT_EQ(new_lyrics_state(dirs)->cache.size(), 1u);

  struct Unresolvable : DataDirs {
    AppResult<std::filesystem::path> roaming_dir() const override { return unexpected(AppError::shell("unknown path")); }
    AppResult<std::filesystem::path> local_dir() const override { return unexpected(AppError::shell("unknown path")); }
  };
  // An unresolvable folder does not stop the state from being created; it starts with an empty
  // cache.
  EXPECT_TRUE(new_lyrics_state(Unresolvable{})->cache.empty());
}

}  // namespace
}  // namespace orvalin
