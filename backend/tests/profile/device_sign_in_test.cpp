// The device-code sign-in against the loopback identity server, on a temporary data folder.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "core/log.hpp"
#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "core_fakes.hpp"
#include "fake_identity_server.hpp"
#include "hostile_tokens.hpp"
#include "model/json/json.hpp"
#include "net/profile_session.hpp"
#include "profile/device_sign_in.hpp"
#include "profile/profile_commands.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using testing::FakeIdentityServer;
using testing::ScriptedReply;

// Handed to both start and poll as the address to fall back on. It reaches settings.json only when
// the stored address is blank, so tests that store a real address also show that it stays out.
constexpr const char* kDefault = "https://musica.predefinita.example";

// Each test gets its own data folder, key store and identity server, with a stored server address
// and music folder that a sign-in has to leave alone. start() and poll() return the answer or the
// error as plain text, so one comparison covers both outcomes.
class DeviceSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    token_vault().use(std::make_shared<testing::MemoryKeyStore>());
    Settings s;
    s.server_url = "http://music.example";
    s.music_folder = "/music";
    store(s);
  }
  void TearDown() override { token_vault().use(nullptr); }

  Settings stored() const { return load_settings(dir / "settings.json").value(); }
  // ASSERT_TRUE returns from this helper only: a save that fails marks the test as failed, but the
  // lines after the call still run.
  void store(const Settings& s) const { ASSERT_TRUE(save_settings(dir / "settings.json", s)); }
  std::string file() const { return testing::file_text(dir / "settings.json"); }
  // The command's answer as the page gets it, or its error text.
  std::string poll(const std::string& code = "C1") const {
    // Goes straight to sso_poll, with no start before it. Several tests rely on this: a code that
    // was never asked for here can still sign in, as long as nothing changes the account while the
    // poll is out.
    auto r = sso_poll(dirs, identity.base_url(), kDefault, code);
    return r ? json::write_compact(*r) : r.error().display();
  }
  std::string start() const {
    auto r = sso_start(dirs, identity.base_url(), kDefault);
    return r ? json::write_compact(*r) : r.error().display();
  }

  testing::TempDir dir;
  // Built from dir.path(), and members are initialised in the order they are declared, so dir has
  // to stay above this line.
  FolderDataDirs dirs{dir.path()};
  FakeIdentityServer identity{"mario"};
};

TEST_F(DeviceSignIn, TheWholeExchangeStoresTheTokenAndTheAccountName) {
  const std::string started = start();
  const std::string url = identity.base_url() + "/device/C1";
  EXPECT_EQ(started, R"({"code":"C1","verifyUrl":")" + url + "\"}");
  EXPECT_EQ(poll(), R"({"status":"pending","username":null})");
  ASSERT_TRUE(identity.approve("C1"));

  // Has to start before the poll that receives the token, or messages logged while it is being
  // stored would escape the search at the end.
  log::Capture logs;
  EXPECT_EQ(poll(), R"({"status":"approved","username":"mario"})");
  const Settings after = stored();
  ASSERT_TRUE(after.auth_token && TokenVault::is_sealed(*after.auth_token));
  EXPECT_EQ(open_auth_token(after), FakeIdentityServer::token_of("C1"));
  EXPECT_EQ(after.profile_username, "mario");
  EXPECT_EQ(after.active_source, "profile");
  EXPECT_EQ(after.server_url, "http://music.example");  // a stored address stays, whatever it is
  EXPECT_EQ(after.music_folder, "/music");

  // Start and poll carry no token; only the verify call carries the new one.
  const auto log = identity.requests();
  // Four requests: the start, the pending poll, the approved poll and the verify call. A verify
  // call after the pending answer would make it five.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].method + " " + log[0].target, "POST /api/app-auth/start");
  EXPECT_EQ(log[0].body, "");
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(log[i].method + " " + log[i].target, "POST /api/app-auth/poll");
    EXPECT_EQ(log[i].body, R"({"code":"C1"})");
    EXPECT_EQ(log[i].header("content-type"), "application/json");
  }
  for (std::size_t i : {0u, 1u, 2u}) EXPECT_EQ(log[i].header("authorization"), std::nullopt) << i;
  EXPECT_EQ(log[3].method + " " + log[3].target, "GET /api/auth/verify");
  EXPECT_EQ(log[3].header("authorization"), "Bearer " + FakeIdentityServer::token_of("C1"));

  EXPECT_EQ(file().find(FakeIdentityServer::token_of("C1")), std::string::npos);
  for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("token-C1"), std::string::npos) << r.message;
}

TEST_F(DeviceSignIn, OnlyAnExactApprovalWithATokenStoresAnything) {
  // Scripted so that the one row that signs in gets a name: its token "t" belongs to no code of
  // the fake server, whose own verify reply would give none.
  identity.route("GET", "/api/auth/verify", ScriptedReply::json(R"({"account":{"username":"mario"}})"));
  struct Case {
    std::string reply;
    std::string answer;
    bool stored;
  };
  // The status is compared exactly and passed on as it came: "APPROVED" with a token returns
  // "APPROVED" and stores nothing. An approval whose token is absent or null has its own message,
  // while a reply with no status at all counts as undecodable.
  const std::vector<Case> cases = {
      {R"({"status":"pending"})", R"({"status":"pending","username":null})", false},
      {R"({"status":"APPROVED","token":"t"})", R"({"status":"APPROVED","username":null})", false},
      {R"({"status":"expired","token":"t"})", R"({"status":"expired","username":null})", false},
      {R"({"status":"approved"})", "token mancante nella risposta", false},
      {R"({"status":"approved","token":null})", "token mancante nella risposta", false},
      {R"({"token":"t"})", "risposta non valida: error decoding response body", false},
      {"<html>ok</html>", "risposta non valida: error decoding response body", false},
      {R"({"status":"approved","token":"t"})", R"({"status":"approved","username":"mario"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Settings signed_out;
    signed_out.server_url = "http://music.example";
    store(signed_out);
    const std::string before = file();
    identity.route("POST", "/api/app-auth/poll", ScriptedReply::json(c.reply));
    EXPECT_EQ(poll(), c.answer);
    if (c.stored) {
      EXPECT_EQ(stored().active_source, "profile");
      EXPECT_TRUE(stored().auth_token.has_value());
    } else {
      EXPECT_EQ(file(), before);
    }
  }
}

TEST_F(DeviceSignIn, AFailedVerifyStillSignsInWithAnEmptyName) {
  identity.route("POST", "/api/app-auth/poll", ScriptedReply::json(R"({"status":"approved","token":"t"})"));
  ScriptedReply html = ScriptedReply::json("<html>ciao</html>");
  html.content_type = "text/html";
  // The verify call only supplies the name. A refusal, a page in place of JSON, a missing or null
  // account, a name that is a number and a name outside "account" end the same way: signed in,
  // with an empty name.
  for (const ScriptedReply& verify :
       {ScriptedReply::status_only(401), html, ScriptedReply::json("{}"), ScriptedReply::json(R"({"account":null})"),
        ScriptedReply::json(R"({"account":{"username":5}})"), ScriptedReply::json(R"({"username":"mario"})")}) {
    SCOPED_TRACE(verify.status);
    identity.route("GET", "/api/auth/verify", verify);
    EXPECT_EQ(poll(), R"({"status":"approved","username":""})");
    const Settings after = stored();
    EXPECT_EQ(after.profile_username, std::optional<std::string>(""));  // a string, not null
    EXPECT_EQ(after.active_source, "profile");
    // Searches the raw text, where null and "" look different. The pattern includes the blank
    // after the colon, so it depends on how settings.json is laid out.
    EXPECT_NE(file().find(R"("profile_username": "")"), std::string::npos) << file();
  }
}

TEST_F(DeviceSignIn, ANameOfMoreThan256CharactersIsAnInvalidReplyAndKeepsNothing) {
  identity.route("POST", "/api/app-auth/poll", ScriptedReply::json(R"({"status":"approved","token":"t"})"));
  auto named = [](const std::string& name) {
    return ScriptedReply::json(R"({"account":{"username":)" + json::write_compact(name) + "}}");
  };
  std::string longest;  // 256 characters of two bytes each
  // The limit counts characters, not bytes: these 256 take 512 bytes and are accepted below, while
  // one more "m" makes 257 characters in 513 bytes and is refused.
  for (int i = 0; i < 256; ++i) longest += "\u00E8";
  const std::string file_before = file();
  for (const std::string& name : {std::string(10'000'000, 'm'), longest + "m"}) {
    SCOPED_TRACE(name.size());
    identity.route("GET", "/api/auth/verify", named(name));
    EXPECT_EQ(poll().substr(0, 200), "risposta non valida: user name too long in response body");
    // EXPECT_EQ would print both files in full when they differ, and a stored name could run to
    // ten million characters; this form prints one short line.
    EXPECT_TRUE(file() == file_before) << "settings.json changed";
  }
  identity.route("GET", "/api/auth/verify", named(longest));
  EXPECT_EQ(poll(), R"({"status":"approved","username":")" + longest + "\"}");
  EXPECT_EQ(stored().profile_username, longest);
}

TEST_F(DeviceSignIn, ATokenThatIsNotVisibleAsciiIsAnInvalidReplyAndIsNeverSent) {
  const std::string file_before = file();
  // The list holds an empty token as well. It gets this message and not the "token mancante" one,
  // which is for a token that is absent or null.
  for (const std::string& token : testing::hostile_tokens()) {
    SCOPED_TRACE(token.substr(0, 40));
    identity.route("POST", "/api/app-auth/poll",
                   ScriptedReply::json(testing::token_reply(token, R"("status":"approved",)")));
    EXPECT_EQ(poll(), "risposta non valida: invalid token in response body");
    EXPECT_EQ(file(), file_before);
  }
  // The token is checked before the verify call, the first request that would carry it in a
  // header. The log therefore holds nothing but polls.
  for (const auto& r : identity.requests()) EXPECT_EQ(r.target, "/api/app-auth/poll") << "no verify call";
}

TEST_F(DeviceSignIn, ABlankServerAddressBecomesTheDefaultServer) {
  identity.route("POST", "/api/app-auth/poll", ScriptedReply::json(R"({"status":"approved","token":"t"})"));
  // Blank means empty or nothing but white space. The other address is kept to the letter, down to
  // the slash at its end.
  for (const auto& [stored_url, expected] : std::vector<std::pair<std::string, std::string>>{
           {"", kDefault}, {"   ", kDefault}, {"\t\n", kDefault}, {"http://altro.example/", "http://altro.example/"}}) {
    SCOPED_TRACE(stored_url);
    Settings s;
    s.server_url = stored_url;
    store(s);
    EXPECT_EQ(poll(), R"({"status":"approved","username":""})");
    EXPECT_EQ(stored().server_url, expected);
  }
}

// On a fresh install the code is asked for with no address stored; a password attempt in the
// meantime stores the default server the form showed, which is where the code was to sign in.
TEST_F(DeviceSignIn, ACodeAskedForWithoutAnAddressSignsInAtTheDefaultServer) {
  struct Case {
    std::optional<std::string> meanwhile;  // stored while the code is out; none: left blank
    std::optional<std::string> after;      // the address signed in at; none: cancelled
  };
  int n = 0;
  // The address in force when the code was asked for is weighed against the one at the poll, a
  // blank one standing for the default. Blank followed by kDefault is therefore no change and
  // signs in; another address is a change and cancels.
  for (const auto& [meanwhile, after] : std::vector<Case>{
           {std::nullopt, kDefault}, {kDefault, kDefault}, {"  ", kDefault}, {"http://altro.example", std::nullopt}}) {
    SCOPED_TRACE(meanwhile.value_or("<left>"));
    store(Settings{});
    // The fake server numbers its codes C1, C2 and so on, one per start, so n has to go up exactly
    // once per row to match.
    const std::string code = "C" + std::to_string(++n);
    ASSERT_EQ(start(), R"({"code":")" + code + R"(","verifyUrl":")" + identity.base_url() + "/device/" + code + "\"}");
    if (meanwhile) {
      ASSERT_TRUE(set_server_url(dirs, *meanwhile));
    }
    ASSERT_TRUE(identity.approve(code));
    if (after) {
      EXPECT_EQ(poll(code), R"({"status":"approved","username":"mario"})");
      EXPECT_EQ(stored().server_url, *after);
      EXPECT_EQ(stored().active_source, "profile");
    } else {
      EXPECT_EQ(poll(code), R"({"status":"cancelled","username":null})");
      EXPECT_EQ(stored().auth_token, std::nullopt);
    }
  }
}

TEST_F(DeviceSignIn, FailuresInTheSignInsOwnWords) {
  identity.route("POST", "/api/app-auth/start", ScriptedReply::status_only(500));
  EXPECT_EQ(start(), "avvio accesso fallito: 500 Internal Server Error");
  identity.route("POST", "/api/app-auth/start", ScriptedReply::status_only(402));
  EXPECT_EQ(start(), "avvio accesso fallito: 402 Payment Required");
  for (const char* body : {R"({"code":"x"})", R"({"verifyUrl":"http://x"})", "<html></html>", ""}) {
    identity.route("POST", "/api/app-auth/start", ScriptedReply::json(body));
    EXPECT_EQ(start(), "risposta non valida: error decoding response body") << body;
  }
  identity.route("POST", "/api/app-auth/poll", ScriptedReply::status_only(503));
  EXPECT_EQ(poll(), "verifica accesso fallita: 503 Service Unavailable");
  identity.route("POST", "/api/app-auth/poll", ScriptedReply::status_only(402));
  EXPECT_EQ(poll(), "verifica accesso fallita: 402 Payment Required");

  // Nothing listens at the address: the network error, at start and at poll alike.
  const auto unreachable = sso_start(dirs, "http://127.0.0.1:1", kDefault);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().display().rfind("errore di rete: ", 0), 0u) << unreachable.error().display();
  const auto no_poll = sso_poll(dirs, "http://127.0.0.1:1", kDefault, "C1");
  ASSERT_FALSE(no_poll);
  EXPECT_EQ(no_poll.error().display().rfind("errore di rete: ", 0), 0u);
}

TEST_F(DeviceSignIn, AnApprovalAfterASignInByTheFormOrASignOutStoresNothing) {
  testing::FakeMusicServer music;
  music.route("POST", "/api/auth/login", ScriptedReply::json(R"({"token":"token-form"})"));

  // The code was asked for, then the user signed in by the form to another server.
  ASSERT_EQ(start(), R"({"code":"C1","verifyUrl":")" + identity.base_url() + "/device/C1\"}");
  ASSERT_TRUE(set_server_url(dirs, music.base_url()));
  ASSERT_TRUE(profile_login(dirs, "bruno", "pw"));
  const std::string signed_in = file();
  ASSERT_TRUE(identity.approve("C1"));
  EXPECT_EQ(poll("C1"), R"({"status":"cancelled","username":null})");
  EXPECT_EQ(file(), signed_in);
  EXPECT_EQ(profile_session(dirs)->value().token, "token-form");

  // The code was asked for, then the user signed out.
  ASSERT_EQ(start(), R"({"code":"C2","verifyUrl":")" + identity.base_url() + "/device/C2\"}");
  ASSERT_TRUE(profile_logout(dirs));
  const std::string signed_out = file();
  ASSERT_TRUE(identity.approve("C2"));
  EXPECT_EQ(poll("C2"), R"({"status":"cancelled","username":null})");
  EXPECT_EQ(file(), signed_out);

  // The approval was on its way when the user signed out.
  ASSERT_EQ(start(), R"({"code":"C3","verifyUrl":")" + identity.base_url() + "/device/C3\"}");
  ASSERT_TRUE(identity.approve("C3"));
  ScriptedReply verify = ScriptedReply::json(R"({"account":{"username":"mario"}})");
  verify.hold = true;
  identity.route("GET", "/api/auth/verify", verify);
  // poll() blocks until the held verify reply is released, so it runs on its own thread.
  auto late = std::async(std::launch::async, [&] { return poll("C3"); });
  // Waiting for the held request proves that the poll already has its token and is asking for the
  // name. Signing out sooner would only repeat the case above.
  ASSERT_TRUE(identity.http().wait_for_held(1));
  // The account is already signed out from the case before, so there is no token or name left to
  // clear. This sign-out still has to cancel the poll.
  ASSERT_TRUE(profile_logout(dirs));
  const std::string signed_out_again = file();
  identity.http().release_held();
  EXPECT_EQ(late.get(), R"({"status":"cancelled","username":null})");
  EXPECT_EQ(file(), signed_out_again);
  EXPECT_EQ(stored().auth_token, std::nullopt);
}

TEST_F(DeviceSignIn, ASaveThatFailsFailsThePollAndKeepsNothing) {
  identity.route("POST", "/api/app-auth/poll", ScriptedReply::json(R"({"status":"approved","token":"t"})"));
  // The data folder is a plain file: settings.json cannot be written below it.
  const auto blocked = dir.path() / "blocked";
  { std::ofstream(blocked) << "x"; }
  FolderDataDirs nowhere{blocked};
  // Calls sso_poll itself because poll() is tied to the fixture's folder. The server has approved
  // and given a token, yet the page must get an error and not "approved".
  const auto r = sso_poll(nowhere, identity.base_url(), kDefault, "C1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display().rfind("io error: ", 0), 0u) << r.error().display();
}

}  // namespace
}  // namespace orvalin
