// marnovik-cli signs in against the fake music server: the commands as bound in the program.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.hpp"
#include "fake_identity_server.hpp"
#include "fake_music_server.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using testing::FakeIdentityServer;
using testing::FakeMusicServer;
using testing::ScriptedReply;

// Runs the program once from start to end, feeding it the lines, and gives the answers by id. Two
// runs that overlap are given different session texts, as with "-a" and "-b" below. An id without
// an answer reads as an empty string through operator[], so the comparison fails instead of
// crashing.
std::map<int, std::string> run_cli(const testing::TempDir& home, const std::vector<std::string>& lines,
                                   const std::string& session = "") {
  return testing::run_cli(ORV_CLI_PATH, home, lines, session);
}

// Set for the test's life, for the programs it starts.
class EnvVar {
 public:
  // Overwrites a value already there. Only the pointer is kept for the unsetenv at the end, so the
  // name has to outlive the object, as a string literal does.
  EnvVar(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~EnvVar() { ::unsetenv(name_); }
  // A copy would unset the variable when it died, while the first object still counted on it.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
};

// The name goes into the JSON unescaped, so it must hold no quotes, backslashes or control
// characters.
std::string login_line(int id, const std::string& username) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"profile_login","args":{"username":")" + username +
         R"(","password":"pw"}})";
}

TEST(ProfileCli, SignsInAgainstTheServerAndOutAgain) {
  FakeMusicServer server;
  server.route("POST", "/api/auth/login", ScriptedReply::json(R"({"token":"cli-token-1"})"));
  testing::TempDir home;
  const std::string url = server.base_url();

  auto first = run_cli(home, {
                                 R"({"id":1,"cmd":"set_server_url","args":{"url":")" + url + R"("}})",
                                 R"({"id":2,"cmd":"profile_login","args":{"username":" mario ","password":"pw"}})",
                                 R"({"id":3,"cmd":"profile_login","args":{"username":"mario"}})",
                             });
  EXPECT_EQ(first[1], R"({"id":1,"ok":null})");
  EXPECT_EQ(first[2], R"({"id":2,"ok":null})");
  EXPECT_EQ(first[3], R"({"id":3,"err":"invalid args `password` for command `profile_login`: )"
                      R"(command profile_login missing required key password"})");
  // The third line lacks its password and is refused before anything is sent, so the server has
  // seen a single sign-in.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"username":" mario ","password":"pw"})");
  const std::string settings = testing::file_text(home / "com.marnovik.app" / "settings.json");
  EXPECT_EQ(settings.find("cli-token-1"), std::string::npos) << settings;

  // A second run knows just what the first left on disk. Its lines are answered in order: the
  // first two still see the account, the ones after the sign-out see the device source, the kept
  // address and no name.
  auto second = run_cli(home, {
                                  R"({"id":1,"cmd":"get_active_source"})",
                                  R"({"id":2,"cmd":"get_profile_username"})",
                                  R"({"id":3,"cmd":"profile_logout"})",
                                  R"({"id":4,"cmd":"get_active_source"})",
                                  R"({"id":5,"cmd":"get_server_url"})",
                                  R"({"id":6,"cmd":"get_profile_username"})",
                              });
  EXPECT_EQ(second[1], R"({"id":1,"ok":"profile"})");
  EXPECT_EQ(second[2], R"({"id":2,"ok":" mario "})");
  EXPECT_EQ(second[3], R"({"id":3,"ok":null})");
  EXPECT_EQ(second[4], R"({"id":4,"ok":"device"})");
  EXPECT_EQ(second[5], R"({"id":5,"ok":")" + url + R"("})");
  EXPECT_EQ(second[6], R"({"id":6,"ok":null})");
}

TEST(ProfileCli, WithoutAServerAndWithRefusedCredentials) {
  FakeMusicServer server;
  server.route("POST", "/api/auth/login", ScriptedReply::status_only(401));
  testing::TempDir home;
  const std::string login = R"({"id":1,"cmd":"profile_login","args":{"username":"a","password":"b"}})";
  EXPECT_EQ(run_cli(home, {login})[1], R"({"id":1,"err":"nessun server configurato"})");
  run_cli(home, {R"({"id":1,"cmd":"set_server_url","args":{"url":")" + server.base_url() + R"("}})"});
  EXPECT_EQ(run_cli(home, {login})[1], R"({"id":1,"err":"credenziali non valide o server non raggiungibile"})");
}

// A header that is not UTF-8 reaches the answer as valid text, so the answer line stays JSON.
TEST(ProfileCli, AServersHeaderThatIsNotUtf8ReachesTheAnswerAsUtf8) {
  FakeMusicServer server;
  server.route("POST", "/api/auth/login", ScriptedReply::json(R"({"token":"cli-token-1"})"));
  ScriptedReply portal = ScriptedReply::json("<html>");
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, the 31
  // would be read as part of the value that starts with 9b.
  portal.content_type = "text/html\x9b" "31m\xff";
  server.route("GET", "/api/library/stream/t", portal);
  testing::TempDir home;
  auto got = run_cli(home, {
                               R"({"id":1,"cmd":"set_server_url","args":{"url":")" + server.base_url() + R"("}})",
                               R"({"id":2,"cmd":"profile_login","args":{"username":"mario","password":"pw"}})",
                           });
  EXPECT_EQ(got[2], R"({"id":2,"ok":null})");
  // A line the strict reader refuses would not be among the answers at all.
  got = run_cli(home, {R"({"id":3,"cmd":"download_track_offline","args":{"trackId":"t"}})"});
  // Each of the two invalid bytes becomes the replacement character U+FFFD, which is EF BF BD in
  // UTF-8.
  EXPECT_EQ(got[3], "{\"id\":3,\"err\":\"errore di rete: response body of type text/html\xEF\xBF\xBD" "31m\xEF\xBF\xBD, not audio\"}");
}

// Two programs on one data folder: a sign-in answering in one after the other signed out or in
// stores nothing, as within one program.
TEST(ProfileCli, ASignInOvertakenInAnotherProcessStoresNothing) {
  FakeMusicServer server;
  FakeIdentityServer identity;
  // Both variables are set before any program starts, since a child process gets its environment
  // at its start.
  const EnvVar hooks("ORVALIN_TEST_HOOKS", "1");
  const EnvVar identity_url("ORVALIN_TEST_IDENTITY_URL", identity.base_url());
  testing::TempDir home;
  const std::string state = R"({"id":8,"cmd":"get_active_source"})";
  const std::string name = R"({"id":9,"cmd":"get_profile_username"})";
  server.route("POST", "/api/auth/login", ScriptedReply::json(R"({"token":"token-first"})"));
  // Signs in first, so that the sign-out below has a token and a name to clear.
  run_cli(home, {R"({"id":1,"cmd":"set_server_url","args":{"url":")" + server.base_url() + R"("}})", login_line(2, "primo")});

  // The password sign-in is held at the server while the other program signs out.
  ScriptedReply held = ScriptedReply::json(R"({"token":"token-late"})");
  held.hold = true;
  server.route("POST", "/api/auth/login", held);
  std::map<int, std::string> late;
  // run_cli returns only when its program has ended, so the held sign-in needs a thread of its
  // own.
  std::thread first([&] { late = run_cli(home, {login_line(1, "tardivo")}, "-a"); });
  // The sign-out must come after the other program's request has reached the server, or there
  // would be no overlap to test.
  ASSERT_TRUE(server.wait_for_held(1));
  EXPECT_EQ(run_cli(home, {R"({"id":1,"cmd":"profile_logout"})"}, "-b")[1], R"({"id":1,"ok":null})");
  server.release_held();
  first.join();
  // join() comes before this read of late, which the thread writes. Being overtaken is an "ok"
  // answer with a cancelled mark, not an error.
  EXPECT_EQ(late[1], R"({"id":1,"ok":{"cancelled":true}})");
  auto after = run_cli(home, {state, name});
  EXPECT_EQ(after[8], R"({"id":8,"ok":"device"})");
  EXPECT_EQ(after[9], R"({"id":9,"ok":null})");

  // A device code approved while the other program signed in by password.
  server.route("POST", "/api/auth/login", ScriptedReply::json(R"({"token":"token-form"})"));
  ScriptedReply approved = ScriptedReply::json(R"({"status":"approved","token":"token-code"})");
  approved.hold = true;
  identity.route("POST", "/api/app-auth/poll", approved);
  // Here the poll reply itself is held. The code was never asked for in this folder, so what
  // cancels it is the sign-in by "bruno" made while the poll was out.
  std::thread polling([&] { late = run_cli(home, {R"({"id":1,"cmd":"sso_poll","args":{"code":"C9"}})"}, "-a"); });
  ASSERT_TRUE(identity.http().wait_for_held(1));
  EXPECT_EQ(run_cli(home, {login_line(1, "bruno")}, "-b")[1], R"({"id":1,"ok":null})");
  identity.http().release_held();
  polling.join();
  EXPECT_EQ(late[1], R"({"id":1,"ok":{"status":"cancelled","username":null}})");
  after = run_cli(home, {state, name});
  EXPECT_EQ(after[8], R"({"id":8,"ok":"profile"})");
  EXPECT_EQ(after[9], R"({"id":9,"ok":"bruno"})");
}

// The several-files dialog answered from a {"dialog":[…]} line; the source check before any file.
TEST(ProfileCli, PicksAudioFilesFromAQueuedDialogAnswer) {
  testing::TempDir home;
  const std::string a = (home / "a.mp3").string(), b = (home / "b c.mp3").string();
  // The dialog line has no id and gets no answer of its own; it waits for the next
  // pick_audio_files. Neither file exists: the paths are passed back as given.
  auto got = run_cli(home, {
                               R"({"dialog":[")" + a + R"(",")" + b + R"("]})",
                               R"({"id":1,"cmd":"pick_audio_files"})",
                           });
  EXPECT_EQ(got[1], R"({"id":1,"ok":[")" + a + R"(",")" + b + R"("]})");
  auto device = run_cli(home, {
                                  R"({"id":1,"cmd":"upload_track_path","args":{"path":")" + a + R"("}})",
                                  R"({"id":2,"cmd":"pick_audio_files"})",
                              });
  // The delimiter x is needed because the text has a closing bracket followed by a quote after
  // "server", which would end a plain raw string.
  EXPECT_EQ(device[1], R"x({"id":1,"err":"aggiungere canzoni richiede la modalita' profilo (server)"})x");
  // The queued answer belonged to the earlier run; with none waiting, the pick returns an empty
  // list.
  EXPECT_EQ(device[2], R"({"id":2,"ok":[]})");
}

}  // namespace
}  // namespace orvalin
