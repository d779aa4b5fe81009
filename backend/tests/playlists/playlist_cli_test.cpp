// Two marnovik-cli processes changing one playlists.json at the same time, each with several
// changes in flight: every change is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "cli_runner.hpp"
#include "model/json/json.hpp"
#include "model/records/playlist.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using testing::file_text;
using testing::write_file;

TEST(PlaylistsAcrossProcesses, TwoProgramsChangingOneFileBothKeepTheirChanges) {
  testing::TempDir home;
  const auto data = home / "com.marnovik.app";
  // Both processes add to this one empty playlist, so a write based on an outdated read would show
  // up as missing tracks.
  write_file(data / "playlists.json", R"({"playlists":[{"id":"p","title":"Comune","description":"","tracks":[]}]})");
  std::string command = "cd '" + home.path().string() + "' && (";
  for (const std::string who : {"a", "b"}) {
    std::string lines;
    // Each process gets its fifteen requests at once, one JSON object per line, with track ids a0
    // to a14 or b0 to b14 that tell who sent them.
    for (int i = 0; i < 15; ++i) {
      lines += R"({"id":)" + std::to_string(i) + R"(,"cmd":"add_track_to_playlist","args":{"playlistId":"p","trackId":")" +
               who + std::to_string(i) + "\"}}\n";
    }
    write_file(home / (who + ".in"), lines);
    // Unsetting the bus and display variables keeps the processes away from the desktop session
    // running the tests. After the cd, $PWD is the temporary home, so both use the same data
    // folder. The & starts the second without waiting for the first.
    command += "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME=\"$PWD\" HOME=\"$PWD\" '" +
               std::string(ORV_CLI_PATH) + "' < " + who + ".in > " + who + ".out 2>&1 & ";
  }
  // A plain wait returns 0 once both have ended, whatever their exit codes, so a failed process
  // shows in the file check below.
  command += "wait)";
  ASSERT_EQ(std::system(command.c_str()), 0);

  auto file = json::read_text<PlaylistsFile>(file_text(data / "playlists.json"));
  ASSERT_TRUE(file) << file_text(home / "a.out") << file_text(home / "b.out");
  ASSERT_EQ(file->playlists.size(), 1u);
  std::vector<std::string> tracks = file->playlists[0].tracks;
  // The order in which the two processes interleave is not fixed, so both lists are sorted as
  // text, with a10 before a2.
  std::sort(tracks.begin(), tracks.end());
  std::vector<std::string> expected;
  for (const std::string who : {"a", "b"}) {
    for (int i = 0; i < 15; ++i) expected.push_back(who + std::to_string(i));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tracks, expected);
}

TEST(PlaylistsAcrossProcesses, AMissingArgumentIsRejectedBeforeAnyWork) {
  testing::TempDir home;
  auto answers = testing::run_cli(ORV_CLI_PATH, home,
                                  {R"({"id":1,"cmd":"update_playlist","args":{"playlistId":"p","title":"t"}})",
                                   R"({"id":2,"cmd":"create_playlist","args":{"title":"t","description":5}})"});
  EXPECT_NE(answers[1].find(R"({"id":1,"err":"invalid args `description` for command `update_playlist`: command update_playlist missing required key description")"), std::string::npos) << answers[1];
  EXPECT_NE(answers[2].find(R"({"id":2,"err":"invalid args `description` for command `create_playlist`: invalid type: integer `5`, expected a string")"), std::string::npos) << answers[2];
  // Neither the missing key nor the wrong type may leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(home / "com.marnovik.app" / "playlists.json"));
}

}  // namespace
}  // namespace orvalin
