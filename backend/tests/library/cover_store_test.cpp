/*
 * Checks how cover pictures are named, stored, listed and cleaned up, using real files in a fresh
 * temporary folder for each test. A name is computed from the picture's bytes and type, so tests
 * call cover_file_name or spell out its digest to know where a picture must land. Single pictures
 * go through store_cover, while a scan adds many to ScanCovers and then commits them. The clean-up
 * tests share a fixture holding one folder of mixed entries, and compare what is left there with
 * the covers named by a ScanCache.
 */
#include "library/cover_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <tbb/parallel_for.h>

#include "tagged_files.hpp"
#include "core/log.hpp"
#include "library/scan.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using fixture::TempDir;
using testing::write_file;

// 772 bytes: whole blocks and a tail (the value from CPython's own SipHash-1-3 with a zero key).
std::string long_picture() {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    // Byte values 0 to 255 are pushed one at a time, so the zero bytes stay in the string; 3 * 256
    // + 4 gives the 772.
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  }
  return bytes + "tail";
}

TEST(CoverFileName, DigestOfLengthAndBytesAndKindOfPicture) {
  // The digest depends on the bytes alone: "abc" keeps 4aa3e4b34416e6c9 under each type, and just
  // the extension changes. Letter case in the type makes no difference, and an empty picture still
  // gets a name.
  struct Case {
    std::string bytes;
    const char* mime;
    const char* name;
  } cases[] = {
      {"abc", "image/jpeg", "4aa3e4b34416e6c9.jpg"},
      {"abc", "image/png", "4aa3e4b34416e6c9.png"},
      {"abc", "IMAGE/PNG", "4aa3e4b34416e6c9.png"},
      {"abc", "image/gif", "4aa3e4b34416e6c9.jpg"},  // every other type is named .jpg
      {"abc", "", "4aa3e4b34416e6c9.jpg"},
      {"", "image/jpeg", "bd60acb658c79e45.jpg"},
      {long_picture(), "image/jpeg", "14712250d97d3f59.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(cover_file_name(c.bytes, c.mime), c.name) << c.mime;
}

TEST(StoreCover, WritesOnceAndNeverRewrites) {
  TempDir dir;
  // Neither "covers" nor "nested" exists yet, so store_cover has to create both levels.
  const auto covers = dir / "covers" / "nested";
  const auto path = store_cover(covers, "abc", "image/png");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (covers / "4aa3e4b34416e6c9.png").string());
  EXPECT_EQ(file_text(*path), "abc");

  // Different contents under the same name make a second write visible: a rewrite would bring
  // "abc" back. A file of that name counts as stored, whatever it holds.
  write_file(*path, "other contents");
  EXPECT_EQ(store_cover(covers, "abc", "image/png"), path);
  EXPECT_EQ(file_text(*path), "other contents");

  // Only the cover itself is left: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(covers), fs::directory_iterator()), 1);
}

// Many readers at once, some meeting the same picture: each picture is written once, whole,
// private to the user, and nothing temporary is left once the covers are committed.
TEST(ScanCovers, PicturesAddedAtOnceAreAllInPlaceAfterTheCommit) {
  TempDir dir;
  const auto folder = dir / "data" / "covers";
  // This name is the digest of the short text "picture 3". The pictures added below carry 20000
  // more bytes, so they get other names and this file must survive untouched.
  write_file(folder / cover_file_name("picture 3", "image/jpeg"), "kept as it is");
  // Sized up front so that each parallel iteration writes its own element, with no resizing and no
  // lock.
  std::vector<std::optional<std::string>> paths(200);
  {
    ScanCovers covers(folder);
    tbb::parallel_for(0, 200, [&](int i) {
      // The picture and its type repeat together every 40 steps, so 200 adds make 40 distinct
      // covers of five adds each: i = 3, 43, 83, 123 and 163 all bring the same PNG.
      paths[i] = covers.add("picture " + std::to_string(i % 40) + std::string(20000, 'x'), i % 2 ? "image/png" : "image/jpeg");
    });
    EXPECT_TRUE(covers.commit().empty());
  }
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(paths[i]) << i;
    EXPECT_EQ(file_text(*paths[i]), "picture " + std::to_string(i % 40) + std::string(20000, 'x')) << i;
    names.insert(fs::path(*paths[i]).filename().string());
  }
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(folder)) {
    listed.insert(entry.path().filename().string());
    // The file written by the test itself is skipped, since its permissions do not come from
    // ScanCovers.
    if (entry.path().filename() != cover_file_name("picture 3", "image/jpeg")) {
      EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  names.insert(cover_file_name("picture 3", "image/jpeg"));
  // Comparing whole sets catches both a cover that is missing and a file that should not be there.
  EXPECT_EQ(listed, names);  // 80 covers and the one already there: no temporary file
  EXPECT_EQ(file_text(folder / cover_file_name("picture 3", "image/jpeg")), "kept as it is");
}

TEST(ScanCovers, ACoverIsPresentWhenTheFolderListedItsName) {
  TempDir dir;
  const auto folder = dir / "covers";
  write_file(folder / "a.jpg", "a");
  const ScanCovers covers(folder);
  struct Case {
    std::optional<std::string> cover;
    bool present;
  } cases[] = {
      {std::nullopt, true},  // nothing to miss
      {(folder / "a.jpg").string(), true},
      {(folder / "b.jpg").string(), false},
      {(dir / "elsewhere" / "a.jpg").string(), false},  // a covers folder that has moved
      {(folder / "sub" / "a.jpg").string(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(covers.present(c.cover), c.present) << c.cover.value_or("none");
  EXPECT_FALSE(ScanCovers(dir / "gone").present((dir / "gone" / "a.jpg").string()));
}

TEST(StoreCover, NoneWhenTheFolderCannotBeMade) {
  TempDir dir;
  // A regular file in the folder's place makes creating it fail whatever rights the user running
  // the test has.
  write_file(dir / "covers", "a file where the folder should be");
  EXPECT_EQ(store_cover(dir / "covers", "abc", "image/jpeg"), std::nullopt);
}

class CoverCleanUp : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(covers / "kept.jpg", "k");
    write_file(covers / "orphan.png", "o");
    write_file(covers / "notes.txt", "n");
    write_file(covers / "sub" / "inner.jpg", "i");
    // The link points at orphan.png, which a clean scan removes, so the link is left dangling.
    fs::create_symlink(covers / "orphan.png", covers / "link.jpg");
  }

  static ScanCache cache_with_cover(std::optional<std::string> cover) {
    ScanCache cache;
    cache.entries["a.mp3"].track.cover = std::move(cover);
    // operator[] adds a second, default-built entry, so the cache is not empty even when the given
    // cover is null.
    cache.entries["b.mp3"];
    return cache;
  }

  // The size check returns before records[0] is touched when nothing was logged.
  void expect_one_record(log::Level level, const std::string& message) const {
    const auto records = logs.of(kScanLogTarget);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, level);
    EXPECT_EQ(records[0].message, message);
  }

  // Looks at the link itself. Following it would report link.jpg as gone once its target has been
  // removed.
  bool exists(const char* name) const { return fs::exists(fs::symlink_status(covers / name)); }

  // dir must stay declared before covers, whose initializer uses it.
  TempDir dir;
  fs::path covers = dir / "covers";
  log::Capture logs;
};

TEST_F(CoverCleanUp, AfterAnIncompleteScanTouchesNothing) {
  clean_up_covers(cache_with_cover(std::nullopt), 3, covers);
  for (auto name : {"kept.jpg", "orphan.png", "notes.txt", "sub/inner.jpg", "link.jpg"}) EXPECT_TRUE(exists(name)) << name;
  expect_one_record(log::Level::Warn, "scan incompleto (3 voci non lette): copertine lasciate stare");
}

TEST_F(CoverCleanUp, AfterACleanScanRemovesUnreferencedFiles) {
  clean_up_covers(cache_with_cover((covers / "kept.jpg").string()), 0, covers);
  EXPECT_TRUE(exists("kept.jpg"));
  EXPECT_FALSE(exists("orphan.png"));
  EXPECT_FALSE(exists("notes.txt"));
  EXPECT_TRUE(exists("sub/inner.jpg"));  // folders and links are left alone
  EXPECT_TRUE(exists("link.jpg"));
  // The two are orphan.png and notes.txt: being unreferenced is enough, whatever the extension.
  expect_one_record(log::Level::Info, "copertine orfane rimosse: 2");
}

TEST_F(CoverCleanUp, NamesAreComparedByteForByte) {
  // The reference differs from the file on disk just in letter case, so kept.jpg counts as
  // unreferenced and goes.
  clean_up_covers(cache_with_cover((covers / "KEPT.jpg").string()), 0, covers);
  EXPECT_FALSE(exists("kept.jpg"));
}

TEST_F(CoverCleanUp, AnEmptyCacheOrAMissingFolderDoesNothing) {
  // An empty cache refers to no cover, so without this rule each plain file in the folder would be
  // an orphan.
  clean_up_covers(ScanCache{}, 0, covers);
  EXPECT_TRUE(exists("orphan.png"));
  clean_up_covers(cache_with_cover(std::nullopt), 0, dir / "no such folder");
  EXPECT_TRUE(logs.of(kScanLogTarget).empty());
}

}  // namespace
}  // namespace orvalin
