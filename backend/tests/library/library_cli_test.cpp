// marnovik-cli loads a library from a chosen folder and from the fake music server, and keeps a
// server track offline: the library commands as bound in the program.
#include <gtest/gtest.h>

#include "tagged_files.hpp"
#include "cli_runner.hpp"
#include "fake_music_server.hpp"

namespace orvalin {
namespace {

using testing::FakeMusicServer;
using testing::ScriptedReply;

// The program as built, on the temporary data folder `home`.
std::map<int, std::string> run_cli(const testing::TempDir& home, const std::vector<std::string>& lines) {
  return testing::run_cli(ORV_CLI_PATH, home, lines);
}
TEST(LibraryCli, ChoosesAFolderScansItThenLoadsTheProfileAndKeepsATrackOffline) {
  testing::TempDir home;
  const auto music = home / "Musica";
  fixture::make_audio_file(music / "uno.mp3",
                           {fixture::TagValues{fixture::TagKind::Id3v2, "Uno", "Artista", "", "", {}, {}}});

  auto chosen = run_cli(home, {R"({"dialog":[")" + music.string() + R"("]})", R"({"id":1,"cmd":"set_music_folder"})"});
  EXPECT_EQ(chosen[1], R"({"id":1,"ok":")" + music.string() + R"("})");
  // A session of its own: two dialog commands of one session run as tasks at once, and either
  // may take the one scripted answer.
  auto cancelled = run_cli(home, {R"({"id":2,"cmd":"set_music_folder"})"});
  EXPECT_EQ(cancelled[2], R"({"id":2,"ok":null})") << "no dialog answer queued: cancelled";

  auto scanned = run_cli(home, {R"({"id":1,"cmd":"scan_library"})", R"({"id":2,"cmd":"get_music_folder"})"});
  EXPECT_NE(scanned[1].find(R"("ok":[{"id":"uno.mp3","title":"Uno","artist":"Artista")"), std::string::npos)
      << scanned[1];
  EXPECT_EQ(scanned[2], R"({"id":2,"ok":")" + music.string() + R"("})");

  FakeMusicServer server;
  server.route("POST", "/api/auth/login", ScriptedReply::json(R"({"token":"cli-token"})"));
  server.route("GET", "/api/library/tracks",
               ScriptedReply::json(R"([{"id":"s/1","title":"Dal server","artist":"B","durationSecs":2.5}])"));
  ScriptedReply stream = ScriptedReply::json("ID3 bytes");
  stream.content_type = "audio/mpeg";
  server.route("GET", "/api/library/stream/s%2F1", stream);
  run_cli(home, {R"({"id":1,"cmd":"set_server_url","args":{"url":")" + server.base_url() + R"("}})",
                 R"({"id":2,"cmd":"profile_login","args":{"username":"mario","password":"pw"}})"});
  auto profile = run_cli(home, {R"({"id":1,"cmd":"scan_library"})",
                                R"({"id":2,"cmd":"download_track_offline","args":{"trackId":"s/1"}})"});
  EXPECT_EQ(profile[1], R"({"id":1,"ok":[{"id":"s/1","title":"Dal server","artist":"B","album":"","genre":"",)"
                        R"("year":null,"durationSecs":2.5,"cover":null,"addedAt":0,"sampleRate":44100,"format":"mp3"}]})");
  EXPECT_EQ(profile[2], R"({"id":2,"ok":null})");
  EXPECT_EQ(testing::file_text(home / "com.marnovik.app" / "profile_audio" / "s_1.mp3"), "ID3 bytes");
}

}  // namespace
}  // namespace orvalin
