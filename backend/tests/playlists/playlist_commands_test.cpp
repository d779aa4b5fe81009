// The six commands: which collection each call reaches, and the server route against the fake.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "core_fakes.hpp"
#include "fake_music_server.hpp"
#include "fake_playlists.hpp"
#include "model/json/json.hpp"
#include "playlists/playlist_commands.hpp"
#include "session_settings.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using testing::FakeMusicServer;
using testing::ScriptedReply;

// A command with no result reads as "null" on success and as "error: " plus the display text on
// failure, so one string comparison covers both outcomes.
std::string answer(const AppResult<void>& r) { return r ? "null" : "error: " + r.error().display(); }
template <class T>
std::string answer(const AppResult<T>& r) {
  // Compact JSON fixes key order and spacing, so the expected strings in the tests pin the exact
  // shape handed to the page.
  return r ? json::write_compact(*r) : "error: " + r.error().display();
}

// The commands return different result types; each lambda folds its own into text through
// answer(), so one loop can run them all.
struct Command {
  std::string name;
  std::function<std::string(const DataDirs&)> run;
};

// Each command as the page calls it, on the playlist "a/b" and the track "t 1".
std::vector<Command> six() {
  // The order counts for loops over the whole list: with the device source, create_playlist is the
  // call that leaves playlists.json behind. The slash in "a/b" and the space in "t 1" make the
  // escaping of request paths visible.
  return {
      {"get_playlists", [](const DataDirs& d) { return answer(get_playlists(d)); }},
      {"create_playlist", [](const DataDirs& d) { return answer(create_playlist(d, "Viaggio", "in treno")); }},
      {"update_playlist", [](const DataDirs& d) { return answer(update_playlist(d, "a/b", "Nuovo", "")); }},
      {"delete_playlist", [](const DataDirs& d) { return answer(delete_playlist(d, "a/b")); }},
      {"add_track_to_playlist", [](const DataDirs& d) { return answer(add_track_to_playlist(d, "a/b", "t 1")); }},
      {"remove_track_from_playlist",
       [](const DataDirs& d) { return answer(remove_track_from_playlist(d, "a/b", "t 1")); }},
  };
}

// Each test gets its own server and folder. sign() writes settings.json into that folder, and the
// commands find it again through `dirs`, so a test signs in before it runs a command.
class PlaylistCommands : public ::testing::Test {
 protected:
  // The vault is reached through a global function and outlives the fixture. The key store must be
  // in place before sign(), because saving settings seals a clear token.
  void SetUp() override { token_vault().use(std::make_shared<testing::MemoryKeyStore>()); }
  void TearDown() override { token_vault().use(nullptr); }

  // `std::nullopt` stores no token at all. A failed ASSERT leaves only this helper; the test body
  // goes on.
  void sign(const std::string& source, std::optional<std::string> token) {
    ASSERT_TRUE(save_settings(dir / "settings.json", testing::session_settings(source, server.base_url(), std::move(token))));
  }
  std::string run(const std::string& name) {
    for (const Command& c : six()) {
      if (c.name == name) return c.run(dirs);
    }
    // No expected answer equals this text, so a misspelt name fails its comparison.
    return "<no such command>";
  }

  FakeMusicServer server;
  testing::TempDir dir;
  // Built from `dir`, so it must stay declared after it.
  FolderDataDirs dirs{dir.path()};
};

TEST_F(PlaylistCommands, OnlyExactlyProfileReachesTheServerAndNeverFallsBackToTheFile) {
  // Near misses of "profile": another case, a trailing space, another word. Each must take the
  // device route.
  for (const std::string source : {"device", "", "Profile", "profile "}) {
    // A token is stored every time, so only the source keeps these calls away from the server.
    sign(source, "tok");
    // `rfind(..., 0)` looks at position 0 alone, so `npos` means that the answer does not start
    // with "error". The changes to "a/b" succeed too, although no local playlist has that id.
    for (const Command& c : six()) EXPECT_EQ(c.run(dirs).rfind("error", 0), std::string::npos) << source << c.name;
  }
  EXPECT_TRUE(server.requests().empty());
  // Written by create_playlist, which shows that the device route really ran.
  EXPECT_TRUE(std::filesystem::exists(dir / "playlists.json"));

  // With the file gone, its absence at the end proves that the signed-out profile wrote nothing to
  // disk.
  std::filesystem::remove(dir / "playlists.json");
  sign("profile", std::nullopt);
  for (const Command& c : six()) {
    EXPECT_EQ(c.run(dirs), "error: non hai effettuato l'accesso al profilo") << c.name;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "playlists.json"));
}

TEST_F(PlaylistCommands, TheServerRouteSendsEachRequestOnceWithItsPathAndBody) {
  testing::FakePlaylists served;
  // Must come before the first command, since the fake now answers the playlist routes and keeps
  // what it is sent.
  served.attach(server);
  sign("profile", "tok-1");

  // The server chooses the id; the listing's extra key does not reach the page.
  EXPECT_EQ(run("create_playlist"), R"({"id":"srv-pl-1","title":"Viaggio","description":"in treno","tracks":[]})");
  // Reads back the playlist just created, so it has to follow that call.
  EXPECT_EQ(run("get_playlists"), R"([{"id":"srv-pl-1","title":"Viaggio","description":"in treno","tracks":[]}])");
  // The order of these names is the order of the third to sixth rows of `expected`.
  for (const std::string name : {"update_playlist", "add_track_to_playlist", "remove_track_from_playlist", "delete_playlist"}) {
    // "a/b" is no playlist of this account: the fake answers 404.
    EXPECT_EQ(run(name), "error: errore server: 404 Not Found") << name;
  }
  // The one change aimed at an existing playlist; it shows success and gives the last row of
  // `expected`.
  ASSERT_TRUE(add_track_to_playlist(dirs, "srv-pl-1", "t 1"));
  EXPECT_EQ(served.playlists().at(0).tracks, std::vector<std::string>{"t 1"});

  struct Sent {
    std::string method, target, body;
  };
  // In the order of the calls above. An id in the path is escaped, "a/b" to "a%2Fb" and "t 1" to
  // "t%201", while the same track id in a JSON body stays "t 1".
  const std::vector<Sent> expected = {
      {"POST", "/api/playlists", R"({"title":"Viaggio","description":"in treno"})"},
      {"GET", "/api/playlists", ""},
      {"PUT", "/api/playlists/a%2Fb", R"({"title":"Nuovo","description":""})"},
      {"POST", "/api/playlists/a%2Fb/tracks", R"({"trackId":"t 1"})"},
      {"DELETE", "/api/playlists/a%2Fb/tracks/t%201", ""},
      {"DELETE", "/api/playlists/a%2Fb", ""},
      {"POST", "/api/playlists/srv-pl-1/tracks", R"({"trackId":"t 1"})"},
  };
  const auto log = server.requests();
  // Seven calls, seven requests: a retry or an additional lookup would break the count. It is an
  // ASSERT because the loop indexes `expected` by the log's size.
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].method, expected[i].method) << i;
    EXPECT_EQ(log[i].target, expected[i].target) << i;
    EXPECT_EQ(log[i].body, expected[i].body) << i;
    EXPECT_EQ(log[i].header("authorization"), "Bearer tok-1") << i;
    // The GET and DELETE rows have no body, so no content type is asked of them.
    if (!expected[i].body.empty()) {
      EXPECT_EQ(log[i].header("content-type"), "application/json") << i;
    }
  }
}

TEST_F(PlaylistCommands, StatusesAndRepliesOfTheServerRoute) {
  sign("profile", "tok");
  const std::string invalid = "error: risposta del server non valida: error decoding response body";
  struct Row {
    ScriptedReply reply;
    std::string get, create, change;  // `change`: each of the four that do not read the reply
  };
  // A 402 becomes "max_required" for the four changes only; listing and creating report the plain
  // status. The changes accept any 2xx whatever its body, while the two readers need one that
  // decodes. In the last row the list loses its "cover" key for get_playlists, and create_playlist
  // refuses it because it expects a single object.
  const std::vector<Row> rows = {
      {ScriptedReply::status_only(402), "error: errore server: 402 Payment Required",
       "error: errore server: 402 Payment Required", "error: max_required"},
      {ScriptedReply::status_only(204), invalid, invalid, "null"},
      {ScriptedReply::json("not json at all"), invalid, invalid, "null"},
      {ScriptedReply::status_only(500), "error: errore server: 500 Internal Server Error",
       "error: errore server: 500 Internal Server Error", "error: errore server: 500 Internal Server Error"},
      // Created on the server, but a record without tracks is not a playlist.
      {ScriptedReply::json(R"({"id":"s1","title":"Viaggio","description":""})", 201), invalid, invalid, "null"},
      {ScriptedReply::json(R"([{"id":"s1","title":"T","description":"","tracks":["x"],"cover":"c"}])"),
       R"([{"id":"s1","title":"T","description":"","tracks":["x"]}])", invalid, "null"},
  };
  // All sixteen pairs of method and target get the row's reply, more than the commands use, so
  // whatever a command asks meets this row and not an earlier one.
  for (const Row& row : rows) {
    for (const std::string method : {"GET", "POST", "PUT", "DELETE"}) {
      for (const std::string target : {"/api/playlists", "/api/playlists/a%2Fb", "/api/playlists/a%2Fb/tracks",
                                       "/api/playlists/a%2Fb/tracks/t%201"}) {
        server.route(method, target, row.reply);
      }
    }
    EXPECT_EQ(run("get_playlists"), row.get) << row.reply.status << row.reply.body;
    EXPECT_EQ(run("create_playlist"), row.create) << row.reply.status << row.reply.body;
    for (const std::string name : {"update_playlist", "delete_playlist", "add_track_to_playlist", "remove_track_from_playlist"}) {
      EXPECT_EQ(run(name), row.change) << name << " " << row.reply.status << row.reply.body;
    }
  }
}

TEST_F(PlaylistCommands, AServerThatCannotBeReachedIsANetworkError) {
  // Saved directly, because sign() would store the address of the running fake.
  ASSERT_TRUE(save_settings(dir / "settings.json", testing::session_settings("profile", "http://127.0.0.1:1", "tok")));
  // Only the prefix is compared; the rest of the text is left open. get_playlists fails as well
  // and does not fall back to the local file.
  for (const Command& c : six()) EXPECT_EQ(c.run(dirs).rfind("error: errore di rete: ", 0), 0u) << c.name;
}

}  // namespace
}  // namespace orvalin
