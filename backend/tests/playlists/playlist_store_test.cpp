// The device route: playlists.json read, changed and rewritten whole.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "model/json/json.hpp"
#include "playlists/playlist_store.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using testing::file_text;
using testing::write_file;

// No server or settings here: the local functions get the folder through `dirs`, and the tests
// check the result by reading the same file back.
class LocalPlaylists : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir / "playlists.json"; }
  // Wraps the list as the file does, so the result can be compared with the disk byte for byte.
  std::string indented(const std::vector<Playlist>& playlists) const {
    return json::write_indented(PlaylistsFile{playlists});
  }

  testing::TempDir dir;
  // Takes its path from `dir`, which must therefore be declared first.
  FolderDataDirs dirs{dir.path()};
};

// Two playlists share the id "a" (two creations in one millisecond, or a hand edit); the first
// lists t1 twice.
const std::vector<Playlist> kFixture = {
    {"a", "Primo", "", {"t1", "t2", "t1"}},
    {"b", "Viaggio", "estate", {"t3"}},
    {"a", "Secondo", "", {"t1"}},
};

TEST_F(LocalPlaylists, EachChangeRewritesTheWholeFile) {
  struct Case {
    std::string what;
    std::function<AppResult<void>(const DataDirs&)> change;
    // The complete list expected on disk, so a change that touches a neighbouring playlist fails
    // as well.
    std::vector<Playlist> after;
  };
  // Each case starts from kFixture, so their order does not matter. Removing t1 from "a" turns the
  // first entry's t1, t2, t1 into t2, and the second "a" keeps its own t1. Deleting "a" takes both
  // entries and leaves only "b".
  const std::vector<Case> cases = {
      {"update: the first match only, the id and tracks kept, an empty title stored",
       [](const DataDirs& d) { return local_update_playlist(d, "a", "", " spazi "); },
       {{"a", "", " spazi ", {"t1", "t2", "t1"}}, kFixture[1], kFixture[2]}},
      {"add: appended to the first match",
       [](const DataDirs& d) { return local_add_track(d, "a", "t9"); },
       {{"a", "Primo", "", {"t1", "t2", "t1", "t9"}}, kFixture[1], kFixture[2]}},
      {"add: a track already listed is not listed again",
       [](const DataDirs& d) { return local_add_track(d, "b", "t3"); }, kFixture},
      {"remove: every equal entry of the first match, the others in order",
       [](const DataDirs& d) { return local_remove_track(d, "a", "t1"); },
       {{"a", "Primo", "", {"t2"}}, kFixture[1], kFixture[2]}},
      {"remove: an id not listed changes nothing",
       [](const DataDirs& d) { return local_remove_track(d, "b", "t1"); }, kFixture},
      {"delete: every match", [](const DataDirs& d) { return local_delete_playlist(d, "a"); }, {kFixture[1]}},
      {"ids are compared exactly", [](const DataDirs& d) { return local_delete_playlist(d, "A"); }, kFixture},
      {"no match: rewritten unchanged", [](const DataDirs& d) { return local_add_track(d, "zzz", "t1"); },
       kFixture},
  };
  for (const Case& c : cases) {
    // Compact on disk before, so that even an unchanged list shows that the file was rewritten.
    write_file(file(), json::write_compact(PlaylistsFile{kFixture}));
    // An id that matches nothing is a success too, not an error.
    ASSERT_TRUE(c.change(dirs)) << c.what;
    EXPECT_EQ(file_text(file()), indented(c.after)) << c.what;
    // A save goes through this temporary name, and nothing of it may remain once it succeeds.
    EXPECT_FALSE(std::filesystem::exists(dir / "playlists.json.tmp")) << c.what;
    // The old file was readable, so no copy is set aside.
    EXPECT_FALSE(std::filesystem::exists(dir / "playlists.json.bak")) << c.what;
  }
}

TEST_F(LocalPlaylists, AMissingFileReadsEmptyAndTheFirstCreationWritesIt) {
  auto none = local_get_playlists(dirs);
  // Stops here on an error, since the next line dereferences the result.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Reading alone must not create the file.
  EXPECT_FALSE(std::filesystem::exists(file()));

  // Taken before the creation, so it is a lower bound for the time inside the new id.
  const auto before = std::chrono::system_clock::now();
  auto made = local_create_playlist(dirs, "Città", "");
  ASSERT_TRUE(made);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  // An ASSERT, because the next check cuts off these three characters and `std::stoll` throws if
  // no number follows.
  ASSERT_EQ(made->id.rfind("pl_", 0), 0u);
  // Not strictly greater: both times can fall in the same millisecond.
  EXPECT_GE(std::stoll(made->id.substr(3)), ms);
  // Pins the format on disk: two spaces a level, an empty list as [], "à" written unescaped and no
  // newline at the end.
  EXPECT_EQ(file_text(file()), "{\n  \"playlists\": [\n    {\n      \"id\": \"" + made->id +
                                   "\",\n      \"title\": \"Città\",\n      \"description\": \"\",\n"
                                   "      \"tracks\": []\n    }\n  ]\n}");
  EXPECT_EQ(local_get_playlists(dirs).value(), std::vector<Playlist>{*made});
}

TEST(LocalPlaylistIds, MillisecondsSince1970AndZeroBefore) {
  using std::chrono::system_clock;
  EXPECT_EQ(local_playlist_id(system_clock::time_point(std::chrono::milliseconds(1700000000123))), "pl_1700000000123");
  EXPECT_EQ(local_playlist_id(system_clock::time_point(std::chrono::milliseconds(0))), "pl_0");
  // A time before 1970 is clamped, so the id is not "pl_-5000".
  EXPECT_EQ(local_playlist_id(system_clock::time_point(std::chrono::milliseconds(-5000))), "pl_0");
}

TEST_F(LocalPlaylists, AFileThatDoesNotReadIsEmptyAndKeptAsideOnTheNextWrite) {
  // Each text fails in its own way: besides the two marked, a byte that is not valid UTF-8, and
  // null where a track id belongs. The 0xff byte needs an escape, which a raw string would not
  // interpret.
  const std::vector<std::string> broken = {
      R"({"playlists":[{"id":"a","title":"A","tracks":[]}]})",  // one key missing
      R"({"playlists":[{"id":"a","title":"A","description":"","tracks":[]}]} x)",  // text after the value
      std::string("{\"playlists\":[{\"id\":\"a\",\"title\":\"\xff\",\"description\":\"\",\"tracks\":[]}]}"),
      R"({"playlists":[{"id":"a","title":"A","description":"","tracks":[null]}]})",
      "",
  };
  for (const std::string& text : broken) {
    // The .bak of the round before is still there, so the check further down also shows that a
    // newer unreadable file replaces it.
    write_file(file(), text);
    // Both ways of reading give an empty list and no error; the unreadable text is still in place
    // until something is written.
    EXPECT_TRUE(load_playlists(file()).empty()) << text;
    EXPECT_TRUE(local_get_playlists(dirs).value().empty()) << text;
    // This write moves the unreadable text aside before the new list takes its place.
    auto made = local_create_playlist(dirs, "Nuova", "");
    ASSERT_TRUE(made) << text;
    EXPECT_EQ(file_text(dir / "playlists.json.bak"), text);
    // Nothing is salvaged from the unreadable text: the new playlist is the only one.
    EXPECT_EQ(load_playlists(file()), std::vector<Playlist>{*made});
    // Once the file reads again, a later write keeps the copy as it is.
    ASSERT_TRUE(local_add_track(dirs, made->id, "t1"));
    EXPECT_EQ(file_text(dir / "playlists.json.bak"), text);
  }
}

TEST_F(LocalPlaylists, AFailedSaveKeepsTheFileAsItWas) {
  write_file(file(), json::write_compact(PlaylistsFile{kFixture}));
  // The fixture is stored compact, so even a rewrite with the same content would show up as a
  // different text.
  const std::string before = file_text(file());
  // The temporary's name taken by a folder: the write cannot start.
  std::filesystem::create_directory(dir / "playlists.json.tmp");
  EXPECT_FALSE(local_create_playlist(dirs, "Persa", ""));
  // "a" matches two playlists, so a save that went through would visibly shrink the file.
  EXPECT_FALSE(local_delete_playlist(dirs, "a"));
  EXPECT_EQ(file_text(file()), before);
}

// Each addition reads, changes and rewrites the whole file. If two overlapped, the later write
// would drop the track of the earlier one.
TEST_F(LocalPlaylists, ChangesFromManyThreadsAreAllKept) {
  auto made = local_create_playlist(dirs, "Insieme", "");
  ASSERT_TRUE(made);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. The references
    // stay valid because the threads are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // The ids run from "0-0" to "3-9" without repeats; a repeated id would not be added and
        // the count would fall short.
        EXPECT_TRUE(local_add_track(dirs, made->id, std::to_string(t) + "-" + std::to_string(i)));
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads with 10 tracks each give 40.
  EXPECT_EQ(load_playlists(file()).at(0).tracks.size(), 40u);
}

}  // namespace
}  // namespace orvalin
