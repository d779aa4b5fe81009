/*
 * Checks how data files are written, restricted to their owner and read back. Saving goes through
 * a temporary sibling that takes the target's place, so these tests look at the target's content
 * and also at what is left beside it. Failures are provoked with real files and folders, and the
 * system's error text is compared exactly. One test runs two writing processes against a reader to
 * show that replacement is atomic, and the last one sorts read failures into kinds.
 */
#include "core/data_file.hpp"

#include <functional>
#include <map>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core_fakes.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::TempDir;
using testing::write_file;

// Neither "a" nor "a/b" exists beforehand, so the save has to make both levels itself.
TEST(WriteDataFile, CreatesTheFolderAndLeavesNoTemporary) {
  TempDir tmp;
  const fs::path target = tmp / "a/b/x.json";
  ASSERT_TRUE(write_data_file(target, "{\"k\": 1}"));
  EXPECT_EQ(file_text(target), "{\"k\": 1}");
  EXPECT_FALSE(fs::exists(tmp / "a/b/x.json.tmp"));
}

// Both old texts are longer than the new one: if either file were overwritten without being cut
// short, its tail would show after "new".
TEST(WriteDataFile, ReplacesTheOldFileAndAStaleTemporary) {
  TempDir tmp;
  const fs::path target = tmp / "x.json";
  write_file(target, "old content that is longer");
  write_file(tmp / "x.json.tmp", "stale leftover, longer than the new text");
  ASSERT_TRUE(write_data_file(target, "new"));
  EXPECT_EQ(file_text(target), "new");
  EXPECT_FALSE(fs::exists(tmp / "x.json.tmp"));
}

// The suffix is added to the full name and does not replace the extension. The sibling stays in
// the target's folder, which a rename needs in order to stay within one file system.
TEST(WriteDataFile, TemporaryNameAppendsTmp) {
  EXPECT_EQ(temporary_sibling("/d/settings.json"), fs::path("/d/settings.json.tmp"));
  EXPECT_EQ(temporary_sibling("/d/noext"), fs::path("/d/noext.tmp"));
}

// Each failure is made so that it also stops root, under which CI runs.
TEST(WriteDataFile, FailuresKeepTheOldFileAndReportTheSystemsText) {
  struct Case {
    const char* name;
    std::function<fs::path(const TempDir&)> arrange;  // returns the target
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"temporary is a folder",
       [](const TempDir& t) {
         // The temporary's name is taken by a folder with a file in it, so the new text cannot be
         // written there; that folder and its content must survive the failed save.
         write_file(t / "x.json", "old");
         write_file(t / "x.json.tmp/keep", "not ours");
         return t / "x.json";
       },
       "io error: Is a directory (os error 21)"},
      {"rename over a non-empty folder",
       [](const TempDir& t) {
         // A file cannot be renamed onto a folder, so this failure comes at the last step, when
         // the new text may already be in the temporary. That temporary must be gone afterwards.
         write_file(t / "x.json/keep", "old");
         return t / "x.json";
       },
       "io error: Is a directory (os error 21)"},
      {"folder cannot be made under a file",
       [](const TempDir& t) {
         write_file(t / "plain", "old");
         return t / "plain/x.json";
       },
       "io error: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path target = c.arrange(tmp);
    // Path and content of each regular file are recorded before and after, so a changed old file
    // and a forgotten temporary both make the maps differ.
    std::map<fs::path, std::string> before;
    for (auto& e : fs::recursive_directory_iterator(tmp.path())) {
      if (e.is_regular_file()) before[e.path()] = file_text(e.path());
    }
    auto written = write_data_file(target, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), c.expected);
    std::map<fs::path, std::string> after;
    for (auto& e : fs::recursive_directory_iterator(tmp.path())) {
      if (e.is_regular_file()) after[e.path()] = file_text(e.path());
    }
    EXPECT_EQ(after, before) << "nothing may change, and no temporary file may remain";
  }
}

TEST(WriteDataFile, MakesFoldersOwnerOnlyAndFilesOwnerOnlyWhateverTheUmask) {
  testing::OpenUmask open_umask;
  TempDir tmp;
  // The leftover is given mode 0644. If the save reused it with its mode, x.json would end up
  // readable by others, whereas 0600 is expected below.
  write_file(tmp / "a/x.json.tmp", "a leftover another version left readable");
  ::chmod((tmp / "a/x.json.tmp").c_str(), 0644);
  ::chmod((tmp / "a").c_str(), 0700);
  ASSERT_TRUE(write_data_file(tmp / "a/b/c/y.json", "{}"));
  ASSERT_TRUE(write_data_file(tmp / "a/x.json", "{}"));
  EXPECT_EQ(testing::mode_of(tmp / "a/b"), 0700u);
  EXPECT_EQ(testing::mode_of(tmp / "a/b/c"), 0700u);
  EXPECT_EQ(testing::mode_of(tmp / "a/b/c/y.json"), 0600u);
  EXPECT_EQ(testing::mode_of(tmp / "a/x.json"), 0600u);
}

// The return value tells whether something was changed: true for 0755 cut to 0700, then false on
// the second call because no group or other bits remain. A missing folder also gives false, not an
// error.
TEST(RestrictFolderToOwner, TakesGroupAndOtherBitsOffOnlyWhereThereAreAny) {
  testing::OpenUmask open_umask;
  TempDir tmp;
  fs::create_directories(tmp / "loose");
  ::chmod((tmp / "loose").c_str(), 0755);
  EXPECT_TRUE(restrict_folder_to_owner(tmp / "loose"));
  EXPECT_EQ(testing::mode_of(tmp / "loose"), 0700u);
  EXPECT_FALSE(restrict_folder_to_owner(tmp / "loose"));
  EXPECT_FALSE(restrict_folder_to_owner(tmp / "missing"));
  // A symbolic link may be made before its target exists; the target folder follows on the next
  // line.
  fs::create_symlink(tmp / "elsewhere", tmp / "link");
  fs::create_directories(tmp / "elsewhere");
  ::chmod((tmp / "elsewhere").c_str(), 0755);
  EXPECT_FALSE(restrict_folder_to_owner(tmp / "link")) << "a link is not followed";
  EXPECT_EQ(testing::mode_of(tmp / "elsewhere"), 0755u);
}

// Two real processes replace one large file over and over while this one reads it: no save fails
// for the other's sake, and every read is one whole version of the file.
TEST(WriteDataFile, TwoProcessesSavingOneFileNeverFailOrTearIt) {
  TempDir tmp;
  const fs::path target = tmp / "scan_cache.json";
  constexpr std::size_t kSize = 512 * 1024;
  constexpr int kSaves = 120;
  // The file must be there before the processes start, or an early read would find nothing and
  // count as torn.
  ASSERT_TRUE(write_data_file(target, std::string(kSize, '0')));
  // Each version is one character repeated, so a mix of two versions shows at once. The first
  // writer cycles through 'a' to 't' and the second through 'A' to 'T', which never overlap. The
  // inner lambda copies "first", since the parameter is gone by the time the process runs it.
  auto writer = [&](char first) {
    return [&, first]() {
      for (int i = 0; i < kSaves; ++i) {
        if (!write_data_file(target, std::string(kSize, static_cast<char>(first + i % 20)))) return 1;
      }
      return 0;
    };
  };
  std::size_t reads = 0, torn = 0;
  auto status = testing::run_in_processes({writer('a'), writer('A')}, [&] {
    auto bytes = read_file_bytes(target);
    ++reads;
    // The size is compared before the first byte is used, so an empty read counts as torn without
    // being indexed.
    if (!bytes || bytes->size() != kSize || bytes->find_first_not_of((*bytes)[0]) != std::string::npos) ++torn;
  });
  EXPECT_EQ(status, (std::vector<int>{0, 0})) << "every save of both processes succeeded";
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(torn, 0u) << "of " << reads << " reads";
  EXPECT_FALSE(fs::exists(temporary_sibling(target)));
}

TEST(ReadTextFile, TellsMissingFromUnreadableFromNotUtf8) {
  TempDir tmp;
  write_file(tmp / "good", "caff\xc3\xa8");
  write_file(tmp / "latin1", "caff\xe8");
  write_file(tmp / "file", "x");
  fs::create_directories(tmp / "folder");
  using K = FileReadError::Kind;
  struct Case {
    const char* name;
    std::optional<K> kind;  // nullopt: reads
    std::string text;
  };
  // A path that runs through a plain file counts as Missing although the system reports error 20,
  // not 2. The byte e8 alone is "è" in Latin-1 but an unfinished sequence in UTF-8, hence NotUtf8.
  const std::vector<Case> cases = {
      {"good", std::nullopt, "caff\xc3\xa8"},
      {"absent", K::Missing, "No such file or directory (os error 2)"},
      {"no-folder/settings.json", K::Missing, "No such file or directory (os error 2)"},
      {"file/settings.json", K::Missing, "Not a directory (os error 20)"},
      {"folder", K::Unreadable, "Is a directory (os error 21)"},
      {"latin1", K::NotUtf8, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_text_file(tmp / c.name);
    if (!c.kind) {
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, c.text);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, *c.kind);
      EXPECT_EQ(read.error().text, c.text);
    }
  }
  // The byte reader does no encoding check, so the file refused above as text still comes back
  // whole.
  auto raw = read_file_bytes(tmp / "latin1");
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, "caff\xe8");
}

}  // namespace
}  // namespace orvalin
