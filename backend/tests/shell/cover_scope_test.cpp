/*
 * Checks three separate steps behind serving a cover: requested_cover_name turns a requested path
 * into one bare name, open_cover opens that name in the covers folder, and cover_mime reads a
 * content type off the path. The first and last are tested on text alone, with no files made for
 * them. The opening tests share a fixture that fills a temporary folder with a plain file, an
 * empty one, links, a folder and a pipe, and they tell Refused (something is there but may not be
 * served) from NotFound.
 */
#include "shell/cover_scope.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "temp_dir.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(CoverFileName, TakesOnePlainNameRightBelowTheCoversFolder) {
  const std::string c = "/data/covers";
  // The explicit length 11 on the NUL case counts 6 bytes of "/a.jpg", the NUL and 4 of ".png".
  // Without it the string would end at the NUL and become the accepted "/a.jpg".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {c + "/a.jpg", "a.jpg"},
      {c + "/b c#1.png", "b c#1.png"},
      {c + "/.hidden", ".hidden"},
      {c + "//a.jpg", std::nullopt},
      {c + "/./a.jpg", std::nullopt},
      {c + "/../outside.jpg", std::nullopt},
      {c + "/..", std::nullopt},
      {c + "/.", std::nullopt},
      {c + "/a..jpg", std::nullopt},
      {c + "/sub/nested.jpg", std::nullopt},
      {c + "/a.jpg/", std::nullopt},
      {c + "/", std::nullopt},
      {c, std::nullopt},
      {c + "x/a.jpg", std::nullopt},  // a sibling folder sharing the prefix
      {c + std::string("/a.jpg\0.png", 11), std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"a.jpg", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [requested, name] : cases) EXPECT_EQ(requested_cover_name(c, requested), name) << requested;
  // The covers folder itself must be an absolute path: "covers/a.jpg" does lie below "covers", yet
  // it gets no name.
  EXPECT_EQ(requested_cover_name("", "/a.jpg"), std::nullopt);
  EXPECT_EQ(requested_cover_name("covers", "covers/a.jpg"), std::nullopt);
}

// GoogleTest builds a new fixture for each test, so a test may delete or resize covers without
// disturbing the others.
class OpenCover : public ::testing::Test {
 protected:
  void SetUp() override {
    covers_ = (tmp_ / "covers").string();
    write_file(tmp_ / "covers" / "a.jpg", "abc");
    write_file(tmp_ / "covers" / "empty.png", "");
    write_file(tmp_ / "outside.jpg", "x");
    fs::create_directories(tmp_ / "covers" / "sub");
    // One link leads out of the covers folder and the other stays inside, so refusing both shows
    // that being a link is enough.
    fs::create_symlink(tmp_ / "outside.jpg", tmp_ / "covers" / "escape.jpg");
    fs::create_symlink(tmp_ / "covers" / "a.jpg", tmp_ / "covers" / "alias.jpg");
    // Nobody opens the writing end, so an ordinary blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo((tmp_ / "covers" / "pipe.jpg").c_str(), 0600), 0);
  }

  TempDir tmp_;
  std::string covers_;
};

TEST_F(OpenCover, OpensOnlyPlainFilesWithinTheCapWithoutFollowingLinks) {
  const std::pair<std::string, CoverAccess> cases[] = {
      {"a.jpg", CoverAccess::Allowed},
      {"empty.png", CoverAccess::Allowed},
      {"escape.jpg", CoverAccess::Refused},  // a link, wherever it leads
      {"alias.jpg", CoverAccess::Refused},
      {"sub", CoverAccess::Refused},
      {"pipe.jpg", CoverAccess::Refused},  // opened without waiting for a writer
      {"missing.jpg", CoverAccess::NotFound},
  };
  for (const auto& [name, access] : cases) EXPECT_EQ(open_cover(covers_, name).access, access) << name;

  CoverOpening a = open_cover(covers_, "a.jpg");
  ASSERT_EQ(a.access, CoverAccess::Allowed);
  EXPECT_EQ(a.file.size(), 3u);
  // From here on the test owns the descriptor and has to close it itself.
  const int fd = a.file.release();
  // Eight zeroed bytes leave a NUL after the three that are read, which ends the string built from
  // them.
  char bytes[8] = {};
  EXPECT_EQ(::read(fd, bytes, sizeof bytes), 3);  // a blocking descriptor again
  EXPECT_EQ(std::string(bytes), "abc");
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(fd);
}

TEST_F(OpenCover, RefusesAFileOverTheCap) {
  // The cap is inclusive: the 3 bytes of a.jpg pass a cap of 3 and fail a cap of 2.
  EXPECT_EQ(open_cover(covers_, "a.jpg", 3).access, CoverAccess::Allowed);
  EXPECT_EQ(open_cover(covers_, "a.jpg", 2).access, CoverAccess::Refused);
  // The default cap, on a sparse file just past it.
  const fs::path big = tmp_ / "covers" / "big.png";
  write_file(big, "");
  fs::resize_file(big, cover_size_cap + 1);
  EXPECT_EQ(open_cover(covers_, "big.png").access, CoverAccess::Refused);
  fs::resize_file(big, cover_size_cap);
  EXPECT_EQ(open_cover(covers_, "big.png").access, CoverAccess::Allowed);
}

TEST_F(OpenCover, WithoutACoversFolderNothingIsFound) {
  EXPECT_EQ(open_cover((tmp_ / "no-covers").string(), "a.jpg").access, CoverAccess::NotFound);
  fs::remove(tmp_ / "covers" / "a.jpg");
  EXPECT_EQ(open_cover(covers_, "a.jpg").access, CoverAccess::NotFound);  // a deleted cover
}

TEST(CoverMime, FollowsTheExtensionInAnyCase) {
  // In "/c.d/a" the only dot belongs to the folder, so the file counts as having no extension.
  const std::pair<const char*, const char*> cases[] = {
      {"/c/a.jpg", "image/jpeg"},  {"/c/a.JPEG", "image/jpeg"}, {"/c/a.png", "image/png"},
      {"/c/a.Webp", "image/webp"}, {"/c/a.gif", "image/gif"},   {"/c/a.bmp", "image/bmp"},
      {"/c/a", "application/octet-stream"}, {"/c.d/a", "application/octet-stream"},
      {"/c/a.txt", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(cover_mime(path), mime) << path;
}

}  // namespace
}  // namespace orvalin
