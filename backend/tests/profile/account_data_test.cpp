// The seven account data commands against the loopback fake, on a temporary data folder.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "core_fakes.hpp"
#include "fake_music_server.hpp"
#include "model/json/json.hpp"
#include "profile/account_data.hpp"
#include "session_settings.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using testing::FakeMusicServer;
using testing::ScriptedReply;

// Each command as the page calls it; set_favorite adds track "t1".
struct Command {
  std::string name;
  // The result stays an AppResult so that a test can choose how to look at it; answer() turns it
  // into text.
  std::function<AppResult<json::Value>(const DataDirs&)> run;
};

std::vector<Command> seven() {
  std::vector<Command> all;
  // Built from the program's own table, so a command added there is also run by each test that
  // loops over seven().
  for (const AccountQuery& q : kAccountQueries) {
    // set_favorite needs a track and a direction, which run_account_query has no parameters for,
    // so it is called through its own function.
    if (q.command == "set_favorite") {
      all.push_back({"set_favorite", [](const DataDirs& d) { return set_favorite(d, "t1", true); }});
    } else {
      // `q` refers to an element of kAccountQueries and not to a loop copy, so the captured
      // reference stays valid after this function returns.
      all.push_back({std::string(q.command), [&q](const DataDirs& d) { return run_account_query(d, q); }});
    }
  }
  return all;
}

// The answer as the page sees it: the compact JSON, or the error text.
std::string answer(const AppResult<json::Value>& r) {
  return r ? json::write_compact(*r) : "error: " + r.error().display();
}

// The session lives in settings.json in the temporary folder: sign() rewrites it, and the next
// command picks up the change through `dirs`. A test can therefore switch source or token between
// two calls.
class AccountData : public ::testing::Test {
 protected:
  // In place before a token is saved, because saving seals it with this store's key; the real key
  // store of the machine is not used.
  void SetUp() override { token_vault().use(std::make_shared<testing::MemoryKeyStore>()); }
  void TearDown() override { token_vault().use(nullptr); }

  // `std::nullopt` means no token in the file, which is a different case from an empty one.
  void sign(const std::string& source, std::optional<std::string> token) {
    ASSERT_TRUE(save_settings(dir.path() / "settings.json", testing::session_settings(source, server.base_url(), std::move(token))));
  }
  std::string run(const std::string& name) {
    for (const Command& c : seven()) {
      if (c.name == name) return answer(c.run(dirs));
    }
    // Equal to no expected answer, so a wrong name cannot pass unnoticed.
    return "<no such command>";
  }

  FakeMusicServer server;
  testing::TempDir dir;
  // Must follow `dir`, whose path it is built from.
  FolderDataDirs dirs{dir.path()};
};

TEST_F(AccountData, EachCommandBySessionState) {
  FakeMusicServer::Account account;
  account.stats = R"({"recent":[],"topTracks":[],"topPlaylists":[],"topArtists":[],"totalListens":3,"distinctTracks":2})";
  account.favorites = {"a", "b"};
  account.history = R"([{"trackId":"a","at":"2026-03-05T10:00:00Z","title":"A"}])";
  // The account has to be served before the first signed-in call; the rows below take their
  // expected replies from the same object.
  server.serve_account(account);

  const std::string not_signed_in = "error: non hai effettuato l'accesso al profilo";
  struct Row {
    std::string command, device, signed_in, method, target;
    std::string without_token;  // on "profile" with no token stored
  };
  // Off the profile, readers answer "null" and changers "false". On the profile without a token,
  // stats, plan and usage report the missing sign-in, while favorites and history keep the quiet
  // device answer.
  const std::vector<Row> rows = {
      {"get_stats", "null", account.stats, "GET", "/api/me/stats", not_signed_in},
      {"get_plan", "null", R"({"max":true})", "GET", "/api/me/plan", not_signed_in},
      {"get_storage_usage", "null", account.usage, "GET", "/api/library/usage", not_signed_in},
      {"get_favorites", "null", R"([{"trackId":"a"},{"trackId":"b"}])", "GET", "/api/me/favorites", "null"},
      {"set_favorite", "false", "true", "PUT", "/api/me/favorites/t1", "false"},
      {"get_listen_history", "null", account.history, "GET", "/api/me/history", "null"},
      {"clear_listen_history", "false", "true", "DELETE", "/api/me/history", "false"},
  };
  // A command added to kAccountQueries without a row here stops the test.
  ASSERT_EQ(rows.size(), std::size(kAccountQueries));

  // The server's log keeps growing through the test, so the number of requests seen so far is
  // carried from row to row.
  std::size_t seen = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    // A token is stored for each of these, so only the exact comparison with "profile" keeps the
    // call local.
    for (const std::string source : {"", "device", "Profile", " profile"}) {
      sign(source, "tok");
      EXPECT_EQ(run(row.command), row.device) << "source '" << source << "'";
    }
    sign("profile", std::nullopt);
    EXPECT_EQ(run(row.command), row.without_token);
    // Counts after the four sources and the missing token together: none of those five calls may
    // have reached the server.
    EXPECT_EQ(server.requests().size(), seen) << "a request without a session";

    sign("profile", "tok");
    EXPECT_EQ(run(row.command), row.signed_in);
    const auto log = server.requests();
    // Exactly one request for the call, with the bearer token and no body.
    ASSERT_EQ(log.size(), seen + 1);
    seen = log.size();
    EXPECT_EQ(log.back().method, row.method);
    EXPECT_EQ(log.back().target, row.target);
    EXPECT_EQ(log.back().header("authorization"), "Bearer tok");
    // Holds for set_favorite too: the track is in the path and the method says whether it is added
    // or removed.
    EXPECT_EQ(log.back().body, "");
  }
  // "t1" was sent once, by the signed-in call, and is appended after the two favorites the account
  // began with.
  EXPECT_EQ(server.favorites(), (std::vector<std::string>{"a", "b", "t1"}));
}

TEST_F(AccountData, ReservedAccessOnlyWhereMapped) {
  sign("profile", "tok");
  // Each command's route answers 402. set_favorite is spelled out because it is called here with a
  // concrete track and as an addition, hence PUT.
  for (const AccountQuery& q : kAccountQueries) {
    server.route(q.command == "set_favorite" ? "PUT" : std::string(q.method),
                 q.command == "set_favorite" ? "/api/me/favorites/t1" : std::string(q.path),
                 ScriptedReply::status_only(402));
  }
  // For these four a 402 becomes "max_required". Plan, usage and the list of favorites show it as
  // an ordinary server error.
  const std::set<std::string> mapped = {"get_stats", "set_favorite", "get_listen_history", "clear_listen_history"};
  for (const Command& c : seven()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(c.run(dirs)),
              mapped.contains(c.name) ? "error: max_required" : "error: errore server: 402 Payment Required");
  }
}

TEST_F(AccountData, RepliesAndStatuses) {
  sign("profile", "tok");
  const std::string invalid = "error: risposta del server non valida: error decoding response body";
  struct Case {
    std::string command, method, target;
    ScriptedReply reply;
    std::string expected;
  };
  // Any 2xx satisfies a changer, even 299 with a body that is not JSON. A reader passes any JSON
  // value on unchecked but rewrites it compactly, so the blanks around "max" disappear. A failing
  // status wins over a body that would parse, as with 404 and "[]".
  const std::vector<Case> cases = {
      // A changer reads only the status.
      {"set_favorite", "PUT", "/api/me/favorites/t1", ScriptedReply::status_only(204), "true"},
      {"set_favorite", "PUT", "/api/me/favorites/t1", ScriptedReply::json("not json", 299), "true"},
      // A reader needs JSON, but any JSON value.
      {"get_favorites", "GET", "/api/me/favorites", ScriptedReply::status_only(204), invalid},
      {"get_favorites", "GET", "/api/me/favorites", ScriptedReply::json("[{\"trackId\":"), invalid},
      {"get_favorites", "GET", "/api/me/favorites", ScriptedReply::json("null"), "null"},
      {"get_plan", "GET", "/api/me/plan", ScriptedReply::json(" { \"max\" : 1 } "), R"({"max":1})"},
      {"get_stats", "GET", "/api/me/stats", ScriptedReply::json("42"), "42"},
      {"clear_listen_history", "DELETE", "/api/me/history", ScriptedReply::json("{}", 500),
       "error: errore server: 500 Internal Server Error"},
      {"get_listen_history", "GET", "/api/me/history", ScriptedReply::json("[]", 404), "error: errore server: 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + std::to_string(c.reply.status) + " " + c.reply.body);
    // Several cases share a target, so the route is set again just before each call.
    server.route(c.method, c.target, c.reply);
    EXPECT_EQ(run(c.command), c.expected);
  }
}

// Parsed, a value costs tens of bytes: each reader takes no more values than its data can hold,
// the lists that grow with the account far more than the figures.
TEST_F(AccountData, EachReaderTakesAtMostTheValuesItsDataHolds) {
  sign("profile", "tok");
  // A list of zeros: itself and its elements.
  const auto values = [](std::size_t count) {
    std::string list = "[";
    for (std::size_t i = 1; i < count; ++i) list += i == 1 ? "0" : ",0";
    return list + "]";
  };
  struct Case {
    std::string command, target;
    std::size_t cap;
  };
  // The caps come from the calls' own budgets, so the test follows when a budget changes. Only the
  // five readers are listed, since a changer does not parse its reply.
  for (const Case& c : std::vector<Case>{{"get_stats", "/api/me/stats", kStatsCall.budget().max_values},
                                         {"get_plan", "/api/me/plan", kPlanCall.budget().max_values},
                                         {"get_storage_usage", "/api/library/usage", kUsageCall.budget().max_values},
                                         {"get_favorites", "/api/me/favorites", kFavoritesCall.budget().max_values},
                                         {"get_listen_history", "/api/me/history", kHistoryCall.budget().max_values}}) {
    SCOPED_TRACE(c.command);
    server.route("GET", c.target, ScriptedReply::json(values(c.cap)));
    // Comparing inside EXPECT_TRUE keeps a failure from printing two very long lists.
    EXPECT_TRUE(run(c.command) == values(c.cap)) << "read whole at its cap";
    // One value more is refused outright; the list is not cut down to the cap.
    server.route("GET", c.target, ScriptedReply::json(values(c.cap + 1)));
    // The expected text is shorter than 100 characters, so the cut bounds what a failure prints
    // and would still show anything added after the message.
    EXPECT_EQ(run(c.command).substr(0, 100), "error: risposta del server non valida: error decoding response body");
  }
}

TEST_F(AccountData, RemovingSendsDeleteOnTheSamePath) {
  FakeMusicServer::Account account;
  account.favorites = {"t1", "t2"};
  server.serve_account(account);
  sign("profile", "tok");
  // `false` selects removal; the answer "true" means that the server accepted the change, not the
  // new state of the track.
  EXPECT_EQ(answer(set_favorite(dirs, "t1", false)), "true");
  // Removing what is not there still asks the server.
  EXPECT_EQ(answer(set_favorite(dirs, "t1", false)), "true");
  const auto log = server.requests();
  // Two calls must give two requests: the second is not skipped although "t1" is already gone.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "DELETE");
  EXPECT_EQ(log[0].target, "/api/me/favorites/t1");
  EXPECT_EQ(server.favorites(), std::vector<std::string>{"t2"});
}

TEST_F(AccountData, ATrackIdIsOnePathSegment) {
  FakeMusicServer::Account account;
  server.serve_account(account);
  sign("profile", "tok");
  // An ordinary id, one full of URL delimiters, a parent-folder segment, and one with a non-ASCII
  // letter and a literal percent sign.
  for (const std::string id : {"abc-123_x.mp3", "a/b?c=d#e", "..", "caff\u00e8 %20"}) {
    ASSERT_TRUE(set_favorite(dirs, id, true)) << id;
  }
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].target, "/api/me/favorites/abc-123_x.mp3");  // an ordinary id goes unchanged
  // Left bare, the slash would start a new segment, the question mark a query and the hash a
  // fragment.
  EXPECT_EQ(log[1].target, "/api/me/favorites/a%2Fb%3Fc%3Dd%23e");
  // Dots stay as they are in "abc-123_x.mp3", but a segment made only of two dots would be
  // resolved as the parent folder.
  EXPECT_EQ(log[2].target, "/api/me/favorites/%2E%2E");
  // "è" goes out as its two UTF-8 bytes, C3 and A8. The percent sign is escaped itself, so "%20"
  // in the id travels as "%2520" and does not come back as a space.
  EXPECT_EQ(log[3].target, "/api/me/favorites/caff%C3%A8%20%2520");
  // Decoded by the server, each id is again exactly the one that was passed in.
  EXPECT_EQ(server.favorites(), (std::vector<std::string>{"abc-123_x.mp3", "a/b?c=d#e", "..", "caff\u00e8 %20"}));
}

TEST_F(AccountData, AnEmptyStoredTokenIsNoSignIn) {
  // A hand-edited file: a bare "Bearer " would only ever get 401s.
  sign("profile", "");
  // The route would answer with success, so the error below can only come from the check made
  // before sending.
  server.route("GET", "/api/me/plan", ScriptedReply::json("{}"));
  EXPECT_EQ(run("get_plan"), "error: non hai effettuato l'accesso al profilo");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountData, AServerThatCannotBeReachedIsANetworkError) {
  // Filled in by hand, because sign() would store the address of the running fake.
  Settings s;
  s.active_source = "profile";
  s.auth_token = "tok";
  for (const std::string url : {"", "http://127.0.0.1:1"}) {
    s.server_url = url;
    ASSERT_TRUE(save_settings(dir.path() / "settings.json", s));
    for (const Command& c : seven()) {
      SCOPED_TRACE(c.name + " at '" + url + "'");
      // The command in the message runs only if the check fails. Once signed in, favorites and
      // history report the error as well and do not fall back to "null" or "false".
      EXPECT_EQ(answer(c.run(dirs)).rfind("error: errore di rete: ", 0), 0u) << answer(c.run(dirs));
    }
  }
}

TEST_F(AccountData, ASealedTokenIsOpenedForTheRequest) {
  sign("profile", "tok-sealed");
  // Saving sealed the clear token; the request still carries it in the clear.
  Settings now = load_settings(dir.path() / "settings.json").value();
  // Without this check the test would also pass with the token stored in the clear.
  ASSERT_TRUE(now.auth_token && TokenVault::is_sealed(*now.auth_token));
  server.route("GET", "/api/me/history", ScriptedReply::json("[]"));
  EXPECT_EQ(run("get_listen_history"), "[]");
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer tok-sealed");
}

TEST_F(AccountData, NoDataFolderFailsEveryCommand) {
  // Neither folder can be found, so a command fails before it can load any settings.
  struct NoDirs final : DataDirs {
    AppResult<std::filesystem::path> roaming_dir() const override { return unexpected(AppError::shell("unknown path")); }
    AppResult<std::filesystem::path> local_dir() const override { return unexpected(AppError::shell("unknown path")); }
  } none;
  for (const Command& c : seven()) {
    // The folder's error reaches the page unchanged, even from the commands that answer "null" or
    // "false" when there is no session.
    EXPECT_EQ(answer(c.run(none)), "error: shell error: unknown path") << c.name;
  }
}

}  // namespace
}  // namespace orvalin
