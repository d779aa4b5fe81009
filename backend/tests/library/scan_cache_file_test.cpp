/*
 * Checks the round trip of the scan cache between memory and its JSON file. Saving turns a
 * ScanCache into indented text; loading gives back an equal cache, or an empty one when the file
 * can't be read or parsed. The text builder is also compared on its own with the generic JSON
 * writer, which serves as the reference. Tests that touch the disk each work in their own
 * temporary folder.
 */
#include "library/scan_cache_file.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "tagged_files.hpp"
#include "model/json/json.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using fixture::TempDir;
using testing::write_file;

// Builds a fresh cache on each call, so a test can alter its copy and still compare with an
// untouched one.
ScanCache one_entry_cache() {
  ScanCache cache;
  auto& entry = cache.entries["Artist/Song.mp3"];
  entry.mtime = 1700000000;
  entry.size = 4178;
  entry.track.id = "Artist/Song.mp3";
  entry.track.title = "Song";
  entry.track.duration_secs = 0.235;
  entry.track.cover = "/covers/4aa3e4b34416e6c9.jpg";
  return cache;
}

TEST(LoadScanCache, AnyFailureGivesAnEmptyCache) {
  TempDir dir;
  const auto path = dir / "scan_cache.json";
  EXPECT_TRUE(load_scan_cache(path).entries.empty()) << "missing";
  const char* broken[] = {
      "",
      "   \n",
      "{}",
      "\xEF\xBB\xBF{\"entries\": {}}",  // a byte-order mark is not white space
      "{\"entries\": {\"a.mp3\": {\"mtime\": 1, \"track\": {\"id\": \"a\", \"title\": \"a\", \"artist\": \"\", "
      "\"durationSecs\": 1}}}}",  // one entry without size
      "{\"entries\": {}} x",
  };
  for (const char* text : broken) {
    write_file(path, text);
    EXPECT_TRUE(load_scan_cache(path).entries.empty()) << text;
  }
  fs::create_directory(dir / "folder.json");
  EXPECT_TRUE(load_scan_cache(dir / "folder.json").entries.empty()) << "a folder";
}

TEST(SaveScanCache, WritesIndentedJsonThatReadsBack) {
  TempDir dir;
  const auto path = dir / "data" / "app" / "scan_cache.json";  // missing folders are made
  ASSERT_TRUE(save_scan_cache(ScanCache{}, path));
  EXPECT_EQ(file_text(path), "{\n  \"entries\": {}\n}");

  const auto cache = one_entry_cache();
  ASSERT_TRUE(save_scan_cache(cache, path));
  EXPECT_EQ(load_scan_cache(path), cache);
  // The fields sit three levels deep, hence six spaces; the search also fixes their order as
  // mtime, size, track.
  EXPECT_NE(file_text(path).find("\n      \"mtime\": 1700000000,\n      \"size\": 4178,\n      \"track\": {\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "data" / "app" / "scan_cache.json.tmp"));
}

// The entries are written one by one in parallel; the text must be the writer's own for the whole.
TEST(ScanCacheText, IsTheIndentedJsonOfTheWholeCache) {
  ScanCache many;
  for (int i = 0; i < 300; ++i) {
    const std::string key = "Artist " + std::to_string(i % 7) + "/Track " + std::to_string(i) + ".mp3";
    auto& entry = many.entries[key];
    entry.mtime = 1700000000u + static_cast<unsigned>(i);
    entry.size = 1000u * static_cast<unsigned>(i);
    entry.track.id = key;
    entry.track.title = "Track " + std::to_string(i);
    entry.track.duration_secs = i * 0.125;
    // The two remainders give each mix of the optional fields: 0 has both, 3 only a year, 2 only a
    // cover, 1 neither.
    if (i % 3 == 0) entry.track.year = 1960 + i % 60;
    if (i % 2 == 0) entry.track.cover = "/covers/" + std::to_string(i) + ".jpg";
  }
  ScanCache odd = one_entry_cache();
  auto& strange = odd.entries["quote \" back\\slash\ttab \x01 \xC3\xA0/x.flac"];
  strange.track.title = "line\nbreak \xE2\x80\xA8";
  strange.track.format = "flac";
  const ScanCache cases[] = {ScanCache{}, one_entry_cache(), odd, many};
  for (const auto& cache : cases) {
    EXPECT_EQ(scan_cache_text(cache), json::write_indented(cache)) << cache.entries.size() << " entries";
  }

  // JSON has no infinity, so the expected text is that of the same cache with a duration of zero.
  ScanCache infinite = one_entry_cache();
  infinite.entries.begin()->second.track.duration_secs = INFINITY;
  ScanCache zero = one_entry_cache();
  zero.entries.begin()->second.track.duration_secs = 0.0;
  EXPECT_EQ(scan_cache_text(infinite), json::write_indented(zero));
}

TEST(SaveScanCache, ANonFiniteDurationIsStoredAsZero) {
  TempDir dir;
  const auto path = dir / "scan_cache.json";
  auto cache = one_entry_cache();
  cache.entries.begin()->second.track.duration_secs = std::nan("");
  ASSERT_TRUE(save_scan_cache(cache, path));
  const auto loaded = load_scan_cache(path);
  ASSERT_EQ(loaded.entries.size(), 1u);
  EXPECT_EQ(loaded.entries.begin()->second.track.duration_secs, 0.0);
}

TEST(SaveScanCache, AFailureKeepsTheOldFile) {
  TempDir dir;
  const auto path = dir / "scan_cache.json";
  ASSERT_TRUE(save_scan_cache(one_entry_cache(), path));
  fs::create_directory(dir / "scan_cache.json.tmp");  // the temporary file cannot be opened
  // Saving an empty cache makes the outcome visible: had it replaced the old file, the load below
  // would find no entry.
  const auto saved = save_scan_cache(ScanCache{}, path);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(load_scan_cache(path), one_entry_cache());

  // A plain file stands where a parent folder is needed, so that folder can't be made.
  write_file(dir / "blocked", "a file");
  EXPECT_FALSE(save_scan_cache(ScanCache{}, dir / "blocked" / "scan_cache.json"));
}

}  // namespace
}  // namespace orvalin
