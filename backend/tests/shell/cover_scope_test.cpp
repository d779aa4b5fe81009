#include "shell/cover_scope.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace orvalin {
namespace {

namespace fs = std::filesystem;

class CoverScope : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orv-cover-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    covers_ = root_ / "covers";
    fs::create_directories(covers_ / "sub");
    touch(covers_ / "a.jpg");
    touch(covers_ / "b c#1.png");
    touch(covers_ / "sub" / "nested.jpg");
    touch(root_ / "outside.jpg");
    fs::create_symlink(root_ / "outside.jpg", covers_ / "escape.jpg");
    fs::create_symlink(covers_ / "a.jpg", covers_ / "alias.jpg");
    fs::create_symlink(covers_, root_ / "covers-link");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path root_, covers_;
};

TEST_F(CoverScope, AllowsOnlyDirectChildrenJudgedOnCanonicalPaths) {
  struct Case {
    std::string path;
    CoverAccess access;
    std::string canonical;  // when allowed
  };
  const std::string c = covers_.string();
  const std::string real_a = fs::canonical(covers_ / "a.jpg").string();
  const Case cases[] = {
      {c + "/a.jpg", CoverAccess::Allowed, real_a},
      {c + "//a.jpg", CoverAccess::Allowed, real_a},
      {c + "/./a.jpg", CoverAccess::Allowed, real_a},
      {c + "/sub/../a.jpg", CoverAccess::Allowed, real_a},
      {c + "/alias.jpg", CoverAccess::Allowed, real_a},  // a link that stays inside
      {c + "/b c#1.png", CoverAccess::Allowed, fs::canonical(covers_ / "b c#1.png").string()},
      {(root_ / "covers-link" / "a.jpg").string(), CoverAccess::Allowed, real_a},
      {(root_ / "outside.jpg").string(), CoverAccess::Refused, ""},  // exists, but outside
      {c + "/../outside.jpg", CoverAccess::Refused, ""},
      {c + "/escape.jpg", CoverAccess::Refused, ""},  // a link that leads out
      {c + "/sub/nested.jpg", CoverAccess::Refused, ""},
      {c + "/sub", CoverAccess::Refused, ""},
      {c, CoverAccess::Refused, ""},
      {"/etc/passwd", CoverAccess::Refused, ""},
      {"a.jpg", CoverAccess::Refused, ""},
      {"", CoverAccess::Refused, ""},
      {c + "/missing.jpg", CoverAccess::NotFound, ""},
      {c + "/a.jpg/x", CoverAccess::NotFound, ""},
  };
  for (const auto& k : cases) {
    const CoverDecision d = check_cover_path(c, k.path);
    EXPECT_EQ(d.access, k.access) << k.path;
    EXPECT_EQ(d.canonical_path, k.canonical) << k.path;
  }
}

TEST_F(CoverScope, ADeletedCoverIsNotFound) {
  const std::string path = (covers_ / "a.jpg").string();
  ASSERT_EQ(check_cover_path(covers_.string(), path).access, CoverAccess::Allowed);
  fs::remove(covers_ / "a.jpg");
  EXPECT_EQ(check_cover_path(covers_.string(), path).access, CoverAccess::NotFound);
}

TEST_F(CoverScope, WithoutACoversFolderNothingIsInside) {
  const std::string missing = (root_ / "no-covers").string();
  EXPECT_EQ(check_cover_path(missing, (root_ / "outside.jpg").string()).access, CoverAccess::Refused);
  EXPECT_EQ(check_cover_path(missing, missing + "/a.jpg").access, CoverAccess::NotFound);
  EXPECT_EQ(check_cover_path("", (covers_ / "a.jpg").string()).access, CoverAccess::Refused);
}

TEST(CoverMime, FollowsTheExtensionInAnyCase) {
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
