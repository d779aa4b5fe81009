// The account's settings commands and the sign-in by password, on a temporary data folder.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "core/log.hpp"
#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "core_fakes.hpp"
#include "fake_music_server.hpp"
#include "hostile_tokens.hpp"
#include "model/json/json.hpp"
#include "profile/account_data.hpp"
#include "profile/profile_commands.hpp"
#include "net/profile_session.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using testing::FakeMusicServer;
using testing::ScriptedReply;

// Each test starts with no settings.json in a new folder and an in-memory key store. Tests write
// the state they need with store(), run the commands, then read the file again through stored(),
// so they check what a later start of the program would find.
class ProfileCommands : public ::testing::Test {
 protected:
  void SetUp() override { token_vault().use(std::make_shared<testing::MemoryKeyStore>()); }
  void TearDown() override { token_vault().use(nullptr); }

  Settings stored() const { return load_settings(dir / "settings.json").value(); }
  void store(const Settings& s) const { ASSERT_TRUE(save_settings(dir / "settings.json", s)); }
  // "<ok>" also stands for a sign-in that was cancelled, since that is a value and not an error.
  // Tests where a cancel is expected use login_answer instead.
  std::string login_failure(const std::string& user = "mario", const std::string& password = "pw") const {
    auto r = profile_login(dirs, user, password);
    return r ? "<ok>" : r.error().display();
  }
  // The sign-in's answer as the page gets it, or its error text.
  std::string login_answer(const std::string& user) const {
    auto r = profile_login(dirs, user, "pw");
    // "null" for a sign-in that was stored, {"cancelled":true} for one overtaken by another
    // change.
    return r ? json::write_compact(*r) : r.error().display();
  }

  testing::TempDir dir;
  FolderDataDirs dirs{dir.path()};
};

TEST_F(ProfileCommands, FactorySettingsAreTheSignedOutDeviceSource) {
  EXPECT_EQ(*get_active_source(dirs), "device");
  EXPECT_EQ(*get_server_url(dirs), "");
  EXPECT_EQ(*get_profile_username(dirs), std::nullopt);
  // profile_session gives a result that holds an optional. Being signed out is a success with
  // nothing in it, while a data folder that cannot be found makes the result itself a failure.
  EXPECT_EQ(*profile_session(dirs), std::nullopt);
}

TEST_F(ProfileCommands, OnlyTheExactProfileSourceWithATokenIsASession) {
  struct Case {
    std::string source;
    std::optional<std::string> token;
    bool session;
  };
  // The source must match "profile" to the letter, case and blanks included, and the token must
  // not be empty. A near miss counts as signed out, though get_active_source still returns the
  // stored text.
  for (const Case& c : std::vector<Case>{{"profile", "t", true},
                                         {"profile", "", false},
                                         {"profile", std::nullopt, false},
                                         {"Profile", "t", false},
                                         {" profile", "t", false},
                                         {"device", "t", false}}) {
    SCOPED_TRACE(c.source);
    Settings s;
    s.active_source = c.source;
    s.server_url = "http://x/";
    s.auth_token = c.token;
    store(s);
    EXPECT_EQ(*get_active_source(dirs), c.source);
    auto session = *profile_session(dirs);
    ASSERT_EQ(session.has_value(), c.session);
    if (session) {
      EXPECT_EQ(*session, (ProfileSession{"http://x/", *c.token}));
    }
  }
}

TEST_F(ProfileCommands, TheServerAddressIsStoredAsTyped) {
  for (const std::string url : {"  http://music.example:8080/ ", "", "not a url"}) {
    ASSERT_TRUE(set_server_url(dirs, url));
    EXPECT_EQ(*get_server_url(dirs), url);
  }
}

TEST_F(ProfileCommands, ABlankServerAddressSendsNothing) {
  FakeMusicServer server;
  // Blank covers more than ASCII white space: the last entry is a no-break space and an
  // ideographic space.
  for (const std::string blank : {"", "   ", "\t\n", "\u00A0\u3000"}) {
    SCOPED_TRACE(blank);
    ASSERT_TRUE(set_server_url(dirs, blank));
    EXPECT_EQ(login_failure(), "nessun server configurato");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProfileCommands, SignInKeepsTheTokenTheTypedNameAndTheProfileSource) {
  FakeMusicServer server;
  // Address and path are joined as they stand: an address ending in "/" plus "/api/auth/login"
  // gives two slashes, and the route has to match that. The name in the reply is there to be
  // ignored; the typed one is stored.
  server.route("POST", "//api/auth/login", ScriptedReply::json(R"({"token":"tok-123","username":"Other"})"));
  Settings before;
  before.server_url = server.base_url() + "/";
  before.music_folder = "/music";
  before.audio.bassi = 40;
  store(before);

  log::Capture logs;
  EXPECT_EQ(login_failure("  Mario Rossi ", " secret pw "), "<ok>");

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "//api/auth/login");
  EXPECT_EQ(log[0].body, R"({"username":"  Mario Rossi ","password":" secret pw "})");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[0].header("authorization"), std::nullopt);

  const Settings after = stored();
  ASSERT_TRUE(after.auth_token && TokenVault::is_sealed(*after.auth_token));
  EXPECT_EQ(open_auth_token(after), "tok-123");
  EXPECT_EQ(after.profile_username, "  Mario Rossi ");
  EXPECT_EQ(after.active_source, "profile");
  EXPECT_EQ(after.server_url, before.server_url);
  EXPECT_EQ(after.music_folder, before.music_folder);
  EXPECT_EQ(after.audio, before.audio);
  const auto session = *profile_session(dirs);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->server_url, before.server_url);
  EXPECT_EQ(session->token, "tok-123");

  // The token is at rest only in its protected form, and no secret reaches the log.
  const std::string file = testing::file_text(dir / "settings.json");
  EXPECT_EQ(file.find("tok-123"), std::string::npos);
  EXPECT_NE(file.find(*after.auth_token), std::string::npos);
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.message.find("tok-123"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("secret pw"), std::string::npos) << r.message;
  }
}

TEST_F(ProfileCommands, SignInFailures) {
  FakeMusicServer server;
  ASSERT_TRUE(set_server_url(dirs, server.base_url()));
  struct Case {
    ScriptedReply reply;
    std::string text;
  };
  const std::string refused = "credenziali non valide o server non raggiungibile";
  const std::string invalid = "risposta del server non valida: error decoding response body";
  // The refusals, 401, 402 and 500 alike, give one text, so a server error reads like wrong
  // credentials. A success without a token string is an invalid reply, and 204 lands there since
  // it is a success with no body.
  for (const Case& c : std::vector<Case>{{ScriptedReply::json(R"({"error":"bad"})", 401), refused},
                                         {ScriptedReply::json("{}", 500), refused},
                                         {ScriptedReply::status_only(402), refused},
                                         {ScriptedReply::json("{}"), invalid},
                                         {ScriptedReply::json(R"({"token":null})"), invalid},
                                         {ScriptedReply::status_only(204), invalid}}) {
    SCOPED_TRACE(c.reply.status);
    server.route("POST", "/api/auth/login", c.reply);
    EXPECT_EQ(login_failure(), c.text);
    EXPECT_EQ(stored().auth_token, std::nullopt);
    EXPECT_EQ(*get_active_source(dirs), "device");
  }
}

TEST_F(ProfileCommands, ThePasswordNeverFollowsARedirectToAnotherServer) {
  FakeMusicServer server;
  FakeMusicServer elsewhere;
  // This server would answer with a good token, so a followed redirect would sign in and not
  // merely fail.
  elsewhere.route("POST", "/api/auth/login", ScriptedReply::json(R"({"token":"altrove"})"));
  ASSERT_TRUE(set_server_url(dirs, server.base_url()));
  // These two statuses keep the method and the body, so following one would post the password
  // again at the new address.
  for (const int status : {307, 308}) {
    SCOPED_TRACE(status);
    server.route("POST", "/api/auth/login", ScriptedReply::redirect(elsewhere.base_url() + "/api/auth/login", status));
    EXPECT_EQ(login_failure(), "errore di rete: error following redirect for url (" + server.base_url() + "/api/auth/login)");
    EXPECT_EQ(stored().auth_token, std::nullopt);
    EXPECT_EQ(*get_active_source(dirs), "device");
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << "the password reached another server";
}

TEST_F(ProfileCommands, ATokenThatIsNotVisibleAsciiIsAnInvalidReplyAndKeepsNothing) {
  FakeMusicServer server;
  Settings before;
  before.active_source = "profile";
  before.server_url = server.base_url();
  // Starts signed in: a refused sign-in has to leave the older token in the file and in use.
  before.auth_token = "tok-ok";
  store(before);
  server.route("GET", "/api/me/plan", ScriptedReply::json(R"({"max":true})"));
  const std::string file_before = testing::file_text(dir / "settings.json");
  for (const std::string& token : testing::hostile_tokens()) {
    SCOPED_TRACE(token.substr(0, 40));
    server.route("POST", "/api/auth/login", ScriptedReply::json(testing::token_reply(token)));
    EXPECT_EQ(login_failure(), "risposta del server non valida: invalid token in response body");
    EXPECT_EQ(testing::file_text(dir / "settings.json"), file_before);

    // The next call carries the token that was there, and nothing of the refused one.
    auto session = *profile_session(dirs);
    ASSERT_TRUE(session);
    // Makes a real call, since a line break in a token would show in what the server receives: an
    // extra header, or a second request beginning with DELETE.
    ASSERT_TRUE(session->call("GET", "/api/me/plan", kPlanCall).status_only());
    const auto sent = server.requests();
    EXPECT_EQ(sent.back().target, "/api/me/plan");
    EXPECT_EQ(sent.back().header("authorization"), "Bearer tok-ok");
    EXPECT_EQ(sent.back().header("x-injected"), std::nullopt);
    for (const auto& r : sent) EXPECT_NE(r.method, "DELETE");
  }
  // The longest token kept is 16,384 characters.
  server.route("POST", "/api/auth/login", ScriptedReply::json(testing::token_reply(std::string(16384, 'a'))));
  // One character fewer than the longest entry of hostile_tokens(), which has 16,385, so the limit
  // is checked from both sides.
  EXPECT_EQ(login_failure(), "<ok>");
  EXPECT_EQ(profile_session(dirs)->value().token, std::string(16384, 'a'));
}

TEST_F(ProfileCommands, AStoredTokenThatBreaksTheRuleIsSignedOut) {
  for (const std::string& token : testing::hostile_tokens()) {
    SCOPED_TRACE(token.substr(0, 40));
    Settings s;
    s.active_source = "profile";
    s.server_url = "http://x";
    s.auth_token = token;
    store(s);
    // The rule for tokens holds on reading as well as at the sign-in. A token that got into the
    // file some other way gives no session, even with the source set to "profile".
    EXPECT_EQ(*profile_session(dirs), std::nullopt);
  }
}

TEST_F(ProfileCommands, LogoutKeepsTheServerAndTheFolder) {
  Settings s;
  s.active_source = "profile";
  s.server_url = "http://music/";
  s.auth_token = "t";
  s.profile_username = "mario";
  s.music_folder = "/music";
  store(s);
  ASSERT_TRUE(profile_logout(dirs));
  // The source, the token and the name go together, while the address and the folder are not part
  // of the account and stay.
  const Settings after = stored();
  EXPECT_EQ(after.active_source, "device");
  EXPECT_EQ(after.auth_token, std::nullopt);
  EXPECT_EQ(after.profile_username, std::nullopt);
  EXPECT_EQ(after.music_folder, "/music");
  EXPECT_EQ(*get_server_url(dirs), "http://music/");
  // Already signed out: still the device source.
  ASSERT_TRUE(profile_logout(dirs));
  EXPECT_EQ(*get_active_source(dirs), "device");
}

// A sign-in whose reply is held until the test lets it go, answering `token`.
ScriptedReply held_login(const std::string& token) {
  ScriptedReply reply = ScriptedReply::json(R"({"token":")" + token + "\"}");
  // The server keeps the request waiting until release_held(), which lets a test change the
  // account at a known point of the sign-in.
  reply.hold = true;
  return reply;
}

// A sign-in at A, whose reply is held, then one at B while A's is out; A answers last.
struct Overlap {
  std::string first, second;  // the answers
  std::string file_after_second;
};

TEST_F(ProfileCommands, ASignInOverlappedByAnotherStoresNothingOfTheLateOne) {
  FakeMusicServer a;
  FakeMusicServer b;
  b.route("GET", "/api/me/plan", ScriptedReply::json(R"({"max":true})"));
  // EXPECT and not ASSERT inside: ASSERT returns without a value, which a lambda that returns an
  // Overlap cannot do.
  auto overlap = [&](const std::string& a_token, const ScriptedReply& b_reply) {
    a.route("POST", "/api/auth/login", held_login(a_token));
    b.route("POST", "/api/auth/login", b_reply);
    Overlap o;
    EXPECT_TRUE(set_server_url(dirs, a.base_url()));
    auto late = std::async(std::launch::async, [&] { return login_answer("anna"); });
    // The address may change only once A has the request. Moved sooner, the late sign-in could
    // read B's address and never reach A.
    EXPECT_TRUE(a.wait_for_held(1));
    EXPECT_TRUE(set_server_url(dirs, b.base_url()));
    o.second = login_answer("bruno");
    // Taken while A is still held, so a later difference is the work of the late sign-in.
    o.file_after_second = testing::file_text(dir / "settings.json");
    a.release_held();
    o.first = late.get();
    return o;
  };

  const Overlap both = overlap("token-a", ScriptedReply::json(R"({"token":"token-b"})"));
  EXPECT_EQ(both.second, "null");
  EXPECT_EQ(both.first, R"({"cancelled":true})");
  EXPECT_EQ(testing::file_text(dir / "settings.json"), both.file_after_second);
  const auto session = *profile_session(dirs);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->server_url, b.base_url());
  EXPECT_EQ(session->token, "token-b");
  EXPECT_EQ(*get_profile_username(dirs), "bruno");
  // Sends a request to see the pair in use: B's token has to go to B, not to A.
  ASSERT_TRUE(session->call("GET", "/api/me/plan", kPlanCall).status_only());
  EXPECT_EQ(b.requests().back().header("authorization"), "Bearer token-b");

  // The address moved on to B, whose sign-in was refused: A's late token still stays out.
  const Overlap refused = overlap("token-a2", ScriptedReply::status_only(401));
  // B stores nothing this time, so the change of address alone cancels A. The session is still the
  // one with "token-b" from the first round, which changing the address did not clear.
  EXPECT_EQ(refused.second, "credenziali non valide o server non raggiungibile");
  EXPECT_EQ(refused.first, R"({"cancelled":true})");
  EXPECT_EQ(testing::file_text(dir / "settings.json"), refused.file_after_second);
  EXPECT_EQ(profile_session(dirs)->value().token, "token-b");
}

TEST_F(ProfileCommands, ASignOutDuringASignInStands) {
  FakeMusicServer server;
  server.route("POST", "/api/auth/login", held_login("token-late"));
  // Signed in to begin with, so the test tells apart three ends: the old token kept, the late one
  // stored, or neither.
  Settings s;
  s.active_source = "profile";
  s.server_url = server.base_url();
  s.auth_token = "token-old";
  s.profile_username = "mario";
  store(s);

  auto late = std::async(std::launch::async, [&] { return login_answer("anna"); });
  ASSERT_TRUE(server.wait_for_held(1));
  // The sign-out happens between the request and its reply. The sign-in has to notice this when it
  // comes to store its token.
  ASSERT_TRUE(profile_logout(dirs));
  server.release_held();
  EXPECT_EQ(late.get(), R"({"cancelled":true})");

  const Settings after = stored();
  EXPECT_EQ(after.active_source, "device");
  EXPECT_EQ(after.auth_token, std::nullopt);
  EXPECT_EQ(after.profile_username, std::nullopt);
  EXPECT_EQ(*profile_session(dirs), std::nullopt);
}

TEST_F(ProfileCommands, NoDataFolderFailsEveryCommand) {
  struct NoDirs final : DataDirs {
    AppResult<std::filesystem::path> roaming_dir() const override { return unexpected(AppError::shell("unknown path")); }
    AppResult<std::filesystem::path> local_dir() const override { return unexpected(AppError::shell("unknown path")); }
  } none;
  // The commands below hand on the folder's error unchanged instead of falling back to factory
  // settings.
  EXPECT_EQ(get_server_url(none).error().display(), "shell error: unknown path");
  EXPECT_EQ(set_server_url(none, "x").error().display(), "shell error: unknown path");
  EXPECT_EQ(get_active_source(none).error().display(), "shell error: unknown path");
  EXPECT_EQ(profile_logout(none).error().display(), "shell error: unknown path");
  EXPECT_EQ(profile_login(none, "a", "b").error().display(), "shell error: unknown path");
  // Tests the result and not the optional inside it, so a signed-out answer, which is a success
  // holding nothing, would not pass.
  EXPECT_FALSE(profile_session(none));
}

}  // namespace
}  // namespace orvalin
