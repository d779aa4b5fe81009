/*
 * Checks how the data folders are found from the environment and how the app's file paths are
 * built on them. The parameterized suite feeds XdgDataDirs a made-up environment through a lookup
 * callback, so the variables of the real process are not touched. The path tests replace the
 * resolver with fixed or refusing DataDirs, which shows which base each path uses and that a
 * refusal is passed on. The last test checks that asking for a path leaves the disk alone.
 */
#include "core/data_dirs.hpp"

#include <map>

#include <gtest/gtest.h>

#include "core_fakes.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;

struct EnvCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<std::string> folder;  // nullopt: "unknown path"
};

class XdgResolution : public ::testing::TestWithParam<EnvCase> {};

TEST_P(XdgResolution, ResolvesOrRefuses) {
  const auto& c = GetParam();
  // An unset variable gives nullptr, as getenv does, while a set but empty one gives "", so the
  // two stay distinct cases. The pointer stays valid because it points into the parameter's own
  // map.
  XdgDataDirs dirs([&](const char* name) -> const char* {
    auto it = c.env.find(name);
    return it == c.env.end() ? nullptr : it->second.c_str();
  });
  // From the environment both folders must come out the same, so one expected value serves for the
  // two.
  for (auto resolved : {dirs.roaming_dir(), dirs.local_dir()}) {
    if (c.folder) {
      ASSERT_TRUE(resolved) << resolved.error().display();
      EXPECT_EQ(*resolved, fs::path(*c.folder));
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().display(), "shell error: unknown path");
    }
  }
}

// A value that is empty or relative counts as not set. With XDG_DATA_HOME "rel/x" and HOME "/h"
// the result falls back to /h/.local/share plus the app folder; with HOME "h" alone nothing is
// left and the lookup is refused. The trailing lambda turns the case name into the test name, so
// names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Env, XdgResolution,
    ::testing::Values(
        EnvCase{"XdgAbsolute", {{"XDG_DATA_HOME", "/d/x"}, {"HOME", "/h"}}, "/d/x/com.marnovik.app"},
        EnvCase{"XdgRelativeIsIgnored", {{"XDG_DATA_HOME", "rel/x"}, {"HOME", "/h"}}, "/h/.local/share/com.marnovik.app"},
        EnvCase{"XdgEmptyIsIgnored", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/com.marnovik.app"},
        EnvCase{"HomeOnly", {{"HOME", "/h"}}, "/h/.local/share/com.marnovik.app"},
        EnvCase{"NothingSet", {}, std::nullopt},
        EnvCase{"HomeRelative", {{"HOME", "h"}}, std::nullopt},
        EnvCase{"HomeEmpty", {{"HOME", ""}, {"XDG_DATA_HOME", "x"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Roaming and local differ only in tests; each path must use the right one.
class SplitDirs final : public DataDirs {
 public:
  AppResult<fs::path> roaming_dir() const override { return fs::path("/roam"); }
  AppResult<fs::path> local_dir() const override { return fs::path("/local"); }
};

class NoDirs final : public DataDirs {
 public:
  AppResult<fs::path> roaming_dir() const override { return unexpected(AppError::shell("unknown path")); }
  AppResult<fs::path> local_dir() const override { return unexpected(AppError::shell("unknown path")); }
};

TEST(DataPaths, EachPathIsItsBaseJoinedWithItsName) {
  using Fn = AppResult<fs::path> (*)(const DataDirs&);
  const std::vector<std::pair<Fn, const char*>> table = {
      {covers_dir, "/roam/covers"},
      {settings_path, "/roam/settings.json"},
      {playlists_path, "/roam/playlists.json"},
      {scan_cache_path, "/roam/scan_cache.json"},
      {lyrics_cache_path, "/roam/lyrics_cache.json"},
      {offline_audio_dir, "/local/profile_audio"},
      {log_dir, "/local/logs"},
      {web_view_dir, "/local/webview"},
  };
  for (const auto& [fn, expected] : table) {
    // SplitDirs gives each base its own root, so a path built on the wrong one shows up as /roam
    // in place of /local or the reverse.
    auto path = fn(SplitDirs{});
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, fs::path(expected));
    auto refused = fn(NoDirs{});
    ASSERT_FALSE(refused) << expected;
    EXPECT_EQ(refused.error().display(), "shell error: unknown path");
  }
}

TEST(DataPaths, ResolvingCreatesNothing) {
  testing::TempDir tmp;
  // The folder "app" is named here but not created, so its absence at the end shows that resolving
  // made no folder on the way.
  FolderDataDirs dirs(tmp / "app");
  for (auto fn : {covers_dir, settings_path, playlists_path, scan_cache_path, lyrics_cache_path, offline_audio_dir}) {
    ASSERT_TRUE(fn(dirs));
  }
  EXPECT_FALSE(fs::exists(tmp / "app"));
}

}  // namespace
}  // namespace orvalin
