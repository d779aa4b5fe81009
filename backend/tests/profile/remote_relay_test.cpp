// The five remote-control calls against the loopback fake, and the fake's own remote-control
// service that the window tests rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "core_fakes.hpp"
#include "eventually.hpp"
#include "fake_music_server.hpp"
#include "open_sockets.hpp"
#include "model/json/json.hpp"
#include "profile/remote_relay.hpp"
#include "session_settings.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using namespace std::chrono_literals;
using testing::FakeMusicServer;
using testing::ScriptedReply;

std::string answer(const AppResult<json::Value>& r) {
  return r ? json::write_compact(*r) : "error: " + r.error().display();
}

json::Value parsed(const std::string& text) { return *json::parse_text(text); }

class RemoteRelay : public ::testing::Test {
 protected:
  void SetUp() override { token_vault().use(std::make_shared<testing::MemoryKeyStore>()); }
  void TearDown() override { token_vault().use(nullptr); }

  void sign(const std::string& source, std::optional<std::string> token, std::string url = {}) {
    const Settings s = testing::session_settings(source, url.empty() ? server.base_url() : url, std::move(token));
    ASSERT_TRUE(save_settings(dir.path() / "settings.json", s));
  }

  struct Call {
    std::string name, method, target;
    std::function<AppResult<json::Value>()> run;
  };
  std::vector<Call> five() {
    const auto state = parsed(R"({"title":"T","isPlaying":true})");
    return {
        {"remote_heartbeat", "POST", "/api/remote/heartbeat",
         [this, state] { return remote_heartbeat(dirs, "d1", "Computer", "linux", state, false); }},
        {"remote_devices", "GET", "/api/remote/devices", [this] { return remote_devices(dirs); }},
        {"remote_command", "POST", "/api/remote/command",
         [this] { return remote_command(dirs, "d2", "seek", json::Value(12.5)); }},
        {"remote_set_output", "POST", "/api/remote/output", [this] { return remote_set_output(dirs, "d2"); }},
        {"remote_bye", "POST", "/api/remote/bye", [this] { return remote_bye(dirs, "d1"); }},
    };
  }

  FakeMusicServer server;
  testing::TempDir dir;
  FolderDataDirs dirs{dir.path()};
};

TEST_F(RemoteRelay, EachCallBySessionState) {
  struct Row {
    std::string without_session, reply, signed_in, body;
  };
  const std::map<std::string, Row> rows = {
      {"remote_heartbeat",
       {"null", R"({"commands":[],"outputDeviceId":null})", R"({"commands":[],"outputDeviceId":null})",
        R"({"deviceId":"d1","name":"Computer","platform":"linux","state":{"title":"T","isPlaying":true},"wait":false})"}},
      {"remote_devices", {"null", R"([{"id":"d1"}])", R"([{"id":"d1"}])", ""}},
      {"remote_command",
       {"error: telecomando disponibile solo con l'account", "", "null",
        R"({"deviceId":"d2","action":"seek","value":12.5})"}},
      {"remote_set_output", {"error: disponibile solo con l'account", "", "null", R"({"deviceId":"d2"})"}},
      {"remote_bye", {"null", "", "null", R"({"deviceId":"d1"})"}},
  };
  std::size_t seen = 0;
  for (const Call& c : five()) {
    SCOPED_TRACE(c.name);
    const Row& row = rows.at(c.name);
    // A reply body on the changers too: they must not read it.
    server.route(c.method, c.target, ScriptedReply::json(row.reply.empty() ? "not json" : row.reply));
    for (const auto& [source, token] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"device", "tok"}, {"", "tok"}, {"profile", std::nullopt}}) {
      sign(source, token);
      EXPECT_EQ(answer(c.run()), row.without_session) << "source '" << source << "'";
    }
    EXPECT_EQ(server.requests().size(), seen) << "a request without a session";

    sign("profile", "tok");
    EXPECT_EQ(answer(c.run()), row.signed_in);
    const auto log = server.requests();
    ASSERT_EQ(log.size(), seen + 1);
    seen = log.size();
    EXPECT_EQ(log.back().method, c.method);
    EXPECT_EQ(log.back().target, c.target);
    EXPECT_EQ(log.back().header("authorization"), "Bearer tok");
    EXPECT_EQ(log.back().body, row.body);
  }
}

TEST_F(RemoteRelay, MissingOrNullValuesTravelAsNull) {
  sign("profile", "tok");
  server.route("POST", "/api/remote/heartbeat", ScriptedReply::json("{}"));
  server.route("POST", "/api/remote/command", ScriptedReply::status_only(204));
  ASSERT_TRUE(remote_heartbeat(dirs, "", "", "", std::nullopt, true));
  ASSERT_TRUE(remote_heartbeat(dirs, "d", "n", "p", json::Value(), false));
  ASSERT_TRUE(remote_command(dirs, "d", "play", std::nullopt));
  ASSERT_TRUE(remote_command(dirs, "d", "volume", json::Value(0)));
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].body, R"({"deviceId":"","name":"","platform":"","state":null,"wait":true})");
  EXPECT_EQ(log[1].body, R"({"deviceId":"d","name":"n","platform":"p","state":null,"wait":false})");
  EXPECT_EQ(log[2].body, R"({"deviceId":"d","action":"play","value":null})");
  EXPECT_EQ(log[3].body, R"({"deviceId":"d","action":"volume","value":0})");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
}

TEST_F(RemoteRelay, ReservedAccessAndEmptyReplies) {
  sign("profile", "tok");
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      // call: {402, 204}
      {"remote_heartbeat", {"error: errore server: 402 Payment Required", "error: risposta del server non valida: "}},
      {"remote_devices", {"error: errore server: 402 Payment Required", "error: risposta del server non valida: "}},
      {"remote_command", {"error: max_required", "null"}},
      {"remote_set_output", {"error: max_required", "null"}},
      {"remote_bye", {"error: max_required", "null"}},
  };
  for (const Call& c : five()) {
    SCOPED_TRACE(c.name);
    const auto& [on_402, on_204] = expected.at(c.name);
    server.route(c.method, c.target, ScriptedReply::status_only(402));
    EXPECT_EQ(answer(c.run()), on_402);
    server.route(c.method, c.target, ScriptedReply::status_only(204));
    const std::string got = answer(c.run());
    // The reader's own description follows the prefix.
    EXPECT_EQ(got.substr(0, on_204.size()), on_204);
    if (on_204 == "null") {
      EXPECT_EQ(got, "null");
    }
  }
}

TEST_F(RemoteRelay, HeartbeatLimitCoversTheWholeExchangeAlsoWithoutWaiting) {
  sign("profile", "tok");
  ScriptedReply held = ScriptedReply::json("{}");
  held.hold = true;
  server.route("POST", "/api/remote/heartbeat", held);
  for (const bool wait : {true, false}) {
    SCOPED_TRACE(wait);
    const auto r = remote_heartbeat(dirs, "d", "n", "linux", std::nullopt, wait, 300ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
    EXPECT_EQ(r.error().display().rfind("errore di rete: ", 0), 0u) << r.error().display();
    server.release_held();
  }
}

TEST_F(RemoteRelay, AStatusOnlyCallLeavesNoConnectionOpenOnAnEndlessBody) {
  sign("profile", "tok");
  ScriptedReply endless = ScriptedReply::json(R"({"more":"and more"})");
  endless.endless_body = true;
  server.route("POST", "/api/remote/command", endless);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(answer(remote_command(dirs, "d2", "play", std::nullopt)), "null");
  const auto open = [&] { return testing::connected_sockets(server.port(), testing::SocketEnd::Peer).size(); };
  EXPECT_TRUE(testing::eventually([&] { return open() == 0; }, 5s)) << open() << " connections still open";
}

TEST_F(RemoteRelay, AddressIsNotTrimmed) {
  sign("profile", "tok", server.base_url() + "/");
  server.route("GET", "//api/remote/devices", ScriptedReply::json("[]"));
  EXPECT_EQ(answer(remote_devices(dirs)), "[]");
}

// The fake's service, as the two-window test uses it.
class FakeRelay : public RemoteRelay {
 protected:
  void SetUp() override {
    RemoteRelay::SetUp();
    server.serve_remote(5s);
    sign("profile", "tok");
  }
  json::Value beat(const std::string& id, const std::string& state, bool wait) {
    auto r = remote_heartbeat(dirs, id, "Computer " + id, "linux", parsed(state), wait);
    EXPECT_TRUE(r) << answer(r);
    return r ? *r : json::Value();
  }
  std::future<json::Value> waiting(const std::string& id, const std::string& state) {
    const std::size_t before = server.remote_held();
    auto f = std::async(std::launch::async, [=, this] { return beat(id, state, true); });
    for (int i = 0; i < 1000 && server.remote_held() <= before; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_GT(server.remote_held(), before);
    return f;
  }
};

TEST_F(FakeRelay, CommandsOutputAndSignOff) {
  const std::string playing = R"({"title":"T","isPlaying":true,"queue":["a","b"],"index":1,"position":42.5,"at":1})";
  // The first device that reports playing becomes the output.
  EXPECT_EQ(json::write_compact(beat("A", playing, false)),
            std::string(R"({"commands":[],"outputDeviceId":"A","outputState":)") + playing + "}");

  // A command wakes the waiting heartbeat of its device, and is handed over once.
  auto held = waiting("A", playing);
  ASSERT_TRUE(remote_command(dirs, "A", "pause", std::nullopt));
  EXPECT_EQ(json::write_compact(*held.get().find("commands")), R"([{"action":"pause","value":null}])");
  EXPECT_EQ(json::write_compact(*beat("A", playing, false).find("commands")), "[]");

  // A change of the output's state wakes a mirror.
  beat("B", "null", false);
  auto mirror = waiting("B", "null");
  const std::string paused = R"({"title":"T","isPlaying":false,"queue":["a","b"],"index":1,"position":43,"at":2})";
  beat("A", paused, false);
  EXPECT_EQ(json::write_compact(*mirror.get().find("outputState")), paused);

  // Moving the output pauses the old one and hands the new one the old one's place.
  ASSERT_TRUE(remote_set_output(dirs, "B"));
  EXPECT_EQ(json::write_compact(beat("A", paused, false)),
            std::string(R"({"commands":[{"action":"pause","value":null}],"outputDeviceId":"B","outputState":null})"));
  EXPECT_EQ(json::write_compact(*beat("B", "null", false).find("commands")),
            R"([{"action":"take_over","value":{"queue":["a","b"],"index":1,"position":43,"isPlaying":false}}])");

  ASSERT_TRUE(remote_bye(dirs, "A"));
  const auto list = *remote_devices(dirs);
  ASSERT_EQ(list.as_array().size(), 2u);
  EXPECT_EQ(json::write_compact(*list.as_array()[0].find("online")), "false");
  EXPECT_EQ(json::write_compact(*list.as_array()[1].find("isOutput")), "true");
}

TEST(FakeRelayStop, StoppingNeverWaitsForAHeldHeartbeat) {
  std::future<AppResult<json::Value>> held;
  testing::TempDir dir;
  FolderDataDirs dirs{dir.path()};
  token_vault().use(std::make_shared<testing::MemoryKeyStore>());
  const auto started = std::chrono::steady_clock::now();
  {
    FakeMusicServer server;
    server.serve_remote(30s);
    Settings s;
    s.active_source = "profile";
    s.server_url = server.base_url();
    s.auth_token = "tok";
    ASSERT_TRUE(save_settings(dir.path() / "settings.json", s));
    held = std::async(std::launch::async,
                      [&] { return remote_heartbeat(dirs, "A", "n", "linux", std::nullopt, true); });
    for (int i = 0; i < 1000 && server.remote_held() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.remote_held(), 1u);
  }
  (void)held.get();  // its answer does not matter, only that it came
  // Far below the 30 s hold: the stop woke it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  token_vault().use(nullptr);
}

}  // namespace
}  // namespace orvalin
