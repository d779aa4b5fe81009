// The server-call convention against the loopback fake: addresses, token, statuses, failures.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dripping_head_server.hpp"
#include "fake_music_server.hpp"
#include "peak_memory.hpp"
#include "open_sockets.hpp"
#include "plain_call.hpp"
#include "model/records/sign_in.hpp"
#include "net/http_client.hpp"
#include "net/profile_session.hpp"
#include "net/reason_phrase.hpp"
#include "net/server_call.hpp"
#include "short_idle_limit.hpp"
#include "silent_server.hpp"

namespace orvalin {
namespace {

using testing::FakeMusicServer;
using testing::kPlainCall;
using testing::ScriptedReply;
using namespace std::chrono_literals;

std::string failure_of(const AppResult<void>& r) { return r ? "<ok>" : r.error().display(); }
template <class T>
std::string failure_of(const AppResult<T>& r) {
  return r ? "<ok>" : r.error().display();
}

// A port on which nothing listens: bound once, then closed.
int refused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(ServerCall, StatusBoundariesForAStatusCallAndAJsonCall) {
  FakeMusicServer server;
  const ProfileSession session{server.base_url(), "tok"};
  struct Case {
    int status;
    std::string status_call;  // display text, or "<ok>"
    std::string json_call;
  };
  const std::string invalid = "risposta del server non valida: error decoding response body";
  const std::vector<Case> cases = {
      {200, "<ok>", "<ok>"},
      {204, "<ok>", invalid},  // no body to read
      {299, "<ok>", "<ok>"},
      {300, "errore server: 300 Multiple Choices", "errore server: 300 Multiple Choices"},
      {402, "errore server: 402 Payment Required", "errore server: 402 Payment Required"},
      {404, "errore server: 404 Not Found", "errore server: 404 Not Found"},
      {599, "errore server: 599 <unknown status code>", "errore server: 599 <unknown status code>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/api/s" + std::to_string(c.status);
    ScriptedReply reply = ScriptedReply::json(c.status == 204 ? "" : R"({"a":1})", c.status);
    reply.headers.emplace_back("Reason", "the server's own words are never shown");
    server.route("GET", path, reply);
    EXPECT_EQ(failure_of(session.call("GET", path, kPlainCall).status_only()), c.status_call);
    auto value = session.call("GET", path, kPlainCall).json_value();
    EXPECT_EQ(failure_of(value), c.json_call);
    if (value) {
      EXPECT_EQ(json::write_compact(*value), R"({"a":1})");
    }
  }
}

TEST(ServerCall, A402IsTheReservedAccessRefusalOnlyWhereTheCallSaysSo) {
  FakeMusicServer server;
  server.route("POST", "/api/me/favorites", ScriptedReply::status_only(402));
  const ProfileSession session{server.base_url(), "tok"};
  EXPECT_EQ(failure_of(session.call("POST", "/api/me/favorites", kPlainCall).max_required_on_402().status_only()), "max_required");
  EXPECT_EQ(failure_of(session.call("POST", "/api/me/favorites", kPlainCall).max_required_on_402().json_value()), "max_required");
  EXPECT_EQ(failure_of(session.call("POST", "/api/me/favorites", kPlainCall).status_only()),
            "errore server: 402 Payment Required");
}

TEST(ReasonPhrase, StandardPhrasesFromOurOwnTable) {
  EXPECT_EQ(status_with_phrase(404), "404 Not Found");
  EXPECT_EQ(status_with_phrase(402), "402 Payment Required");
  EXPECT_EQ(status_with_phrase(418), "418 I'm a teapot");
  EXPECT_EQ(status_with_phrase(199), "199 <unknown status code>");
  EXPECT_EQ(status_with_phrase(599), "599 <unknown status code>");
}

TEST(ServerCall, AnInformationalHeadIsNoAnswer) {
  // A 1xx head is informational: without a final head nothing has answered.
  FakeMusicServer server;
  ScriptedReply reply = ScriptedReply::status_only(199);
  reply.cut_after_head = true;  // the connection closes where a final head should follow
  server.route("GET", "/api/me/stats", reply);
  const std::string url = server.base_url() + "/api/me/stats";
  EXPECT_EQ(failure_of(ServerCall("GET", url, kPlainCall).status_only()), "errore di rete: error sending request for url (" + url + ")");
}

TEST(ServerCall, AddressIsTheStoredTextFollowedByThePath) {
  FakeMusicServer server;
  server.route("GET", "//api/me/stats", ScriptedReply::json("{}"));
  const ProfileSession session{server.base_url() + "/", "abc.DEF-1"};
  ASSERT_TRUE(session.call("GET", "/api/me/stats", kPlainCall).status_only());
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "//api/me/stats");
  EXPECT_EQ(log[0].header("authorization"), "Bearer abc.DEF-1");
  EXPECT_EQ(log[0].header("user-agent"), "Orvalin/1.0");
}

TEST(ServerCall, AnEmptyTokenStillTravelsAsBearer) {
  FakeMusicServer server;
  server.route("GET", "/api/me/stats", ScriptedReply::json("{}"));
  const ProfileSession session{server.base_url(), ""};
  ASSERT_TRUE(session.call("GET", "/api/me/stats", kPlainCall).status_only());
  // The blank after "Bearer" is trailing white space, which the server's header reading drops.
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer");
}

TEST(ServerCall, UnusableAddressesFailAsNetworkWithoutARequest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "errore di rete: builder error for url (/api/me/stats)"},
      {"localhost:9", "errore di rete: builder error for url (localhost:9/api/me/stats)"},
      {"ftp://127.0.0.1", "errore di rete: builder error for url (ftp://127.0.0.1/api/me/stats)"},
      {"http://", "errore di rete: builder error for url (http:///api/me/stats)"},
      {"http://me:secret@", "errore di rete: builder error for url (http:///api/me/stats)"},
  };
  for (const auto& [base, text] : cases) {
    SCOPED_TRACE(base);
    EXPECT_EQ(failure_of(ProfileSession{base, "tok"}.call("GET", "/api/me/stats", kPlainCall).json_value()), text);
  }
}

TEST(ServerCall, NothingListeningIsANetworkFailureNamingTheAddress) {
  const std::string base = "http://127.0.0.1:" + std::to_string(refused_port());
  auto r = ServerCall("POST", base + "/api/auth/login", kPlainCall).json_text("{}").status_only();
  EXPECT_EQ(failure_of(r), "errore di rete: error sending request for url (" + base + "/api/auth/login)");
  // A user name and password in the address never reach the text.
  const std::string with_secret = "http://someone:s3cret@127.0.0.1:" + std::to_string(refused_port());
  auto hidden = ServerCall("GET", with_secret + "/api/me", kPlainCall).status_only();
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().kind(), AppError::Kind::Network);
  EXPECT_EQ(hidden.error().display().find("s3cret"), std::string::npos) << hidden.error().display();
  EXPECT_EQ(hidden.error().display().find("someone"), std::string::npos) << hidden.error().display();
}

TEST(ServerCall, ABodyCutOffAfterTheHeadIsABodyFailure) {
  FakeMusicServer server;
  ScriptedReply reply = ScriptedReply::json(R"({"token":"ab)");
  reply.cut_after_head = true;
  server.route("GET", "/api/me/stats", reply);
  const std::string url = server.base_url() + "/api/me/stats";
  EXPECT_EQ(failure_of(ServerCall("GET", url, kPlainCall).json_value()),
            "risposta del server non valida: request or response body error for url (" + url + ")");
  // A call that needs only the status has its answer with the head.
  EXPECT_TRUE(ServerCall("GET", url, kPlainCall).status_only());
  // A refusal's body does not matter: its status decides.
  reply.status = 500;
  server.route("GET", "/api/me/plan", reply);
  EXPECT_EQ(failure_of(ServerCall("GET", server.base_url() + "/api/me/plan", kPlainCall).json_value()),
            "errore server: 500 Internal Server Error");
}

TEST(ServerCall, AStreamedBodyReachesTheSinkInPiecesAndARefusalsBodyNever) {
  FakeMusicServer server;
  const ProfileSession session{server.base_url(), "tok"};
  ScriptedReply big;
  std::string bytes(3u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  big.large_body = std::make_shared<const std::string>(bytes);
  server.route("GET", "/big", big);
  std::string received;
  int pieces = 0;
  ASSERT_TRUE(session.call("GET", "/big", kPlainCall).stream_to([&](std::string_view piece) {
    received += piece;
    return ++pieces > 0;
  }));
  EXPECT_EQ(received, bytes);
  EXPECT_GT(pieces, 1);

  server.route("GET", "/refused", ScriptedReply::json("not for the sink", 500));
  bool called = false;
  EXPECT_EQ(failure_of(session.call("GET", "/refused", kPlainCall).stream_to([&](std::string_view) { return called = true; })),
            "errore server: 500 Internal Server Error");
  EXPECT_FALSE(called);

  // A sink that refuses a piece stops the transfer, which fails as a broken body.
  const std::string stopped = failure_of(session.call("GET", "/big", kPlainCall).stream_to([](std::string_view) { return false; }));
  EXPECT_TRUE(stopped.starts_with("risposta del server non valida: request or response body error for url (")) << stopped;
}

TEST(ServerCall, ABodyThatStopsArrivingFailsAfterItsStallLimitButASlowHeadDoesNot) {
  FakeMusicServer server;
  const ProfileSession session{server.base_url(), "tok"};
  ScriptedReply stuck = ScriptedReply::json("[1,");
  stuck.stall_after_head = true;
  server.route("GET", "/stuck", stuck);
  const std::string got = failure_of(session.call("GET", "/stuck", kPlainCall).stall_limit(300ms).bytes());
  EXPECT_TRUE(got.starts_with("risposta del server non valida: request or response body error for url (")) << got;
  EXPECT_TRUE(got.ends_with("): operation timed out")) << got;

  ScriptedReply late = ScriptedReply::json("[]");
  late.delay = 700ms;
  server.route("GET", "/late", late);
  EXPECT_EQ(failure_of(session.call("GET", "/late", kPlainCall).stall_limit(300ms).json_value()), "<ok>");
}

// A refusal whose body never ends is answered at its head, by every kind of call that does not
// look into a refusal's body, a call under a time limit of its own included.
TEST(ServerCall, ARefusalIsAnsweredAtItsHeadWhenItsBodyNeverComes) {
  FakeMusicServer server;
  const ProfileSession session{server.base_url(), "tok"};
  for (const int status : {500, 402}) {
    ScriptedReply stuck = ScriptedReply::json(std::string(200, 'x'), status);
    stuck.stall_after_head = true;
    server.route("GET", "/stuck", stuck);
    const std::string refused = status == 500 ? "errore server: 500 Internal Server Error" : "max_required";
    struct Case {
      const char* what;
      std::function<std::string()> call;
    };
    for (const Case& c : std::vector<Case>{
             {"json", [&] { return failure_of(session.call("GET", "/stuck", kPlainCall).max_required_on_402().json_value()); }},
             {"status", [&] { return failure_of(session.call("GET", "/stuck", kPlainCall).max_required_on_402().status_only()); }},
             {"bytes", [&] { return failure_of(session.call("GET", "/stuck", kPlainCall).max_required_on_402().bytes()); }},
             {"stream", [&] {
                return failure_of(session.call("GET", "/stuck", kPlainCall).max_required_on_402().stream_to([](std::string_view) {
                  return true;
                }));
              }},
             {"time limit", [&] {
                return failure_of(session.call("GET", "/stuck", kPlainCall).max_required_on_402().time_limit(40s).json_value());
              }},
         }) {
      SCOPED_TRACE(std::to_string(status) + " " + c.what);
      auto answer = std::async(std::launch::async, c.call);
      // Far below the idle limit the body would otherwise be waited for.
      ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
      EXPECT_EQ(answer.get(), refused);
    }
  }
}

// 10 bytes a second: every byte within the idle limit, far below the floor.
TEST(HttpClient, ABodyThatTricklesEndsAtTheSpeedFloorWithTheNetworkText) {
  FakeMusicServer server;
  const testing::ShortSpeedFloorWindow window(400ms);
  ScriptedReply trickle = ScriptedReply::json(R"({"a":true})");
  trickle.drip = 100ms;
  server.route("GET", "/api/me/stats", trickle);
  const std::string url = server.base_url() + "/api/me/stats";
  EXPECT_EQ(failure_of(ServerCall("GET", url, kPlainCall).bearer("tok").json_value()),
            "errore di rete: request or response body error for url (" + url + "): transfer too slow");
  // A call under a time limit of its own is judged by that limit alone.
  EXPECT_EQ(failure_of(ServerCall("GET", url, kPlainCall).bearer("tok").time_limit(5s).json_value()), "<ok>");
}

using testing::peak_memory;
using testing::reset_peak_memory;

TEST(ServerCall, AJsonReplyOverTheCapIsRefusedAsItArrives) {
  FakeMusicServer server;
  const ProfileSession session{server.base_url(), "tok"};
  ScriptedReply huge = ScriptedReply::json("[1,2,3,4,5,6,7,8],");
  huge.repeat = (std::size_t{65} << 20) / huge.body.size();
  // Announced, or only seen as it arrives.
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked);
    huge.chunked = chunked;
    server.route("GET", "/api/me/stats", huge);
    reset_peak_memory();
    const std::size_t before = peak_memory();
    const std::string got = failure_of(session.call("GET", "/api/me/stats", kPlainCall).json_value());
    EXPECT_EQ(got, "risposta del server non valida: response body too large for url (" + server.base_url() + "/api/me/stats)");
    EXPECT_LT(peak_memory(), 200u << 20) << "peak before the call: " << before;
  }

  // At the cap it is still read.
  ScriptedReply at_cap;
  at_cap.large_body = std::make_shared<const std::string>("\"" + std::string(kMaxJsonReply - 2, 'b') + "\"");
  server.route("GET", "/api/me/stats", at_cap);
  EXPECT_EQ(failure_of(session.call("GET", "/api/me/stats", kPlainCall).json_value()), "<ok>");
}

// 31 MB of empty arrays would parse into some 700 MB; held at its cap of values, the reply costs
// about its size.
TEST(ServerCall, AReplyOfTinyValuesIsRefusedAtItsCapBeforeItsParseCostsMemory) {
  FakeMusicServer server;
  const ProfileSession session{server.base_url(), "tok"};
  std::string flood = "[[]";
  flood.reserve(31'000'000);
  while (flood.size() < 31'000'000) flood += ",[]";
  flood += "]";
  ScriptedReply reply;
  reply.large_body = std::make_shared<const std::string>(std::move(flood));
  server.route("GET", "/api/me/stats", reply);
  reset_peak_memory();
  const std::size_t before = peak_memory();
  EXPECT_EQ(failure_of(session.call("GET", "/api/me/stats", kPlainCall).json_value()),
            "risposta del server non valida: error decoding response body");
  EXPECT_LT(peak_memory() - before, 150u << 20) << "the reply is 31 MB";
}

TEST(ServerCall, RepliesAreReadAsTheirRecord) {
  FakeMusicServer server;
  const std::string url = server.base_url() + "/api/x";
  struct Case {
    std::string body;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{R"({"token":"t","extra":[1]})", true},
                                         {R"({"tok":"t"})", false},
                                         {R"({"token":5})", false},
                                         {R"(["t"])", true},
                                         {"", false},
                                         {"{\"token\":\"t\"} trailing", false}}) {
    SCOPED_TRACE(c.body);
    server.route("GET", "/api/x", ScriptedReply::json(c.body));
    auto r = ServerCall("GET", url, kPlainCall).record<LoginResponse>();
    EXPECT_EQ(static_cast<bool>(r), c.ok) << failure_of(r);
    if (!c.ok) {
      EXPECT_EQ(failure_of(r), "risposta del server non valida: error decoding response body");
    }
  }
  server.route("GET", "/api/y", ScriptedReply::json("[1"));
  EXPECT_EQ(failure_of(ServerCall("GET", server.base_url() + "/api/y", kPlainCall).invalid_reply_prefix(kInvalidIdentityReply).json_value()),
            "risposta non valida: error decoding response body");
}

TEST(HttpClient, ConcurrentFirstCallsBuildOneClient) {
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<std::future<HttpClient*>> seen;
  for (int i = 0; i < kThreads; ++i) {
    seen.push_back(std::async(std::launch::async, [&start] {
      start.arrive_and_wait();
      return &http_client();
    }));
  }
  std::set<HttpClient*> clients;
  for (auto& f : seen) clients.insert(f.get());
  EXPECT_EQ(clients.size(), 1u);
}

TEST(HttpClient, TheTokenNeverFollowsARedirectToAnotherServer) {
  FakeMusicServer first;
  FakeMusicServer other;
  first.route("GET", "/api/me/stats", ScriptedReply::redirect("/api/me/stats2", 307));
  first.route("GET", "/api/me/stats2", ScriptedReply::redirect(other.base_url() + "/api/stats", 302));
  other.route("GET", "/api/stats", ScriptedReply::redirect(first.base_url() + "/api/back", 302));
  first.route("GET", "/api/back", ScriptedReply::json(R"({"ok":true})"));

  auto r = ProfileSession{first.base_url(), "secret-token"}.call("GET", "/api/me/stats", kPlainCall).json_value();
  ASSERT_TRUE(r) << failure_of(r);
  const auto at_first = first.requests();
  const auto at_other = other.requests();
  ASSERT_EQ(at_first.size(), 3u);
  ASSERT_EQ(at_other.size(), 1u);
  EXPECT_EQ(at_first[0].header("authorization"), "Bearer secret-token");
  EXPECT_EQ(at_first[1].header("authorization"), "Bearer secret-token");  // same server: kept
  EXPECT_EQ(at_other[0].header("authorization"), std::nullopt);
  EXPECT_EQ(at_first[2].header("authorization"), std::nullopt);  // once it left, it stays off
}

TEST(HttpClient, OnlyHttpAndHttpsRedirectsAreFollowed) {
  FakeMusicServer server;
  server.route("GET", "/api/file", ScriptedReply::redirect("file:///etc/passwd"));
  server.route("GET", "/api/loop", ScriptedReply::redirect("/api/loop"));
  for (const std::string path : {"/api/file", "/api/loop"}) {
    SCOPED_TRACE(path);
    auto r = ServerCall("GET", server.base_url() + path, kPlainCall).status_only();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Network);
    EXPECT_TRUE(r.error().display().starts_with("errore di rete: error following redirect for url (")) << r.error().display();
  }
}

TEST(HttpClient, APostRedirectedBy303BecomesAGetWithoutBody) {
  FakeMusicServer server;
  server.route("POST", "/api/a", ScriptedReply::redirect("/api/b", 303));
  server.route("GET", "/api/b", ScriptedReply::json("{}"));
  server.route("POST", "/api/c", ScriptedReply::redirect("/api/d", 307));
  server.route("POST", "/api/d", ScriptedReply::json("{}"));
  ASSERT_TRUE(ServerCall("POST", server.base_url() + "/api/a", kPlainCall).json_text(R"({"x":1})").json_value());
  ASSERT_TRUE(ServerCall("POST", server.base_url() + "/api/c", kPlainCall).json_text(R"({"x":1})").json_value());
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].body, "");
  EXPECT_EQ(log[3].method, "POST");
  EXPECT_EQ(log[3].body, R"({"x":1})");
  EXPECT_EQ(log[3].header("content-type"), "application/json");
}

// A request with a body or a method that changes something goes to its own server only; a plain
// read may move on (without the token).
TEST(HttpClient, ABodyOrAChangeFollowsARedirectOnlyWithinItsOrigin) {
  FakeMusicServer first;
  FakeMusicServer other;
  for (FakeMusicServer* s : {&first, &other}) {
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) s->route(method, "/api/t", ScriptedReply::json("{}"));
  }
  struct Case {
    std::string method;
    bool body;
    int status;
    bool to_other;
    bool followed;
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{
           {"POST", true, 307, true, false},
           {"POST", true, 308, true, false},
           {"POST", true, 303, true, false},
           {"PUT", true, 307, true, false},
           {"PUT", false, 308, true, false},
           {"DELETE", false, 307, true, false},
           {"POST", true, 307, false, true},
           {"DELETE", false, 308, false, true},
           {"GET", false, 307, true, true},
           {"GET", false, 302, true, true},
       }) {
    const std::string path = "/api/r" + std::to_string(n++);
    SCOPED_TRACE(c.method + " " + std::to_string(c.status) + (c.to_other ? " to another origin" : " home"));
    first.route(c.method, path, ScriptedReply::redirect((c.to_other ? other : first).base_url() + "/api/t", c.status));
    const std::size_t other_before = other.requests().size();
    ServerCall call(c.method, first.base_url() + path, kPlainCall);
    call.bearer("segreto");
    if (c.body) call.json_text(R"({"username":"mario","password":"pw"})");
    const std::string got = failure_of(call.status_only());
    if (c.followed) {
      EXPECT_EQ(got, "<ok>");
    } else {
      EXPECT_EQ(got, "errore di rete: error following redirect for url (" + first.base_url() + path + ")");
      EXPECT_EQ(other.requests().size(), other_before) << "nothing reached the other origin";
    }
  }
  for (const auto& r : other.requests()) EXPECT_EQ(r.header("authorization"), std::nullopt);
}

int socket_option(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  ::getsockopt(fd, level, name, &value, &len);
  return value;
}

TEST(HttpClient, APeerThatGoesSilentIsGivenUpWithTheNetworkTextAndEveryConnectionKeepsAlive) {
  testing::SilentServer silent;
  const testing::ShortIdleLimit idle(1s);
  const std::string url = silent.base_url() + "/api/me/stats";
  auto call = std::async(std::launch::async, [&] { return ServerCall("GET", url, kPlainCall).json_value(); });
  ASSERT_TRUE(silent.wait_for_accepted(1));
  const std::vector<int> sockets = testing::connected_sockets(silent.port(), testing::SocketEnd::Peer);
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(socket_option(sockets[0], SOL_SOCKET, SO_KEEPALIVE), 1);
  const int idle_secs = socket_option(sockets[0], IPPROTO_TCP, TCP_KEEPIDLE);
  EXPECT_GT(idle_secs, 0);
  EXPECT_LE(idle_secs + socket_option(sockets[0], IPPROTO_TCP, TCP_KEEPINTVL) *
                            socket_option(sockets[0], IPPROTO_TCP, TCP_KEEPCNT), 60)
      << "a dead peer is noticed within a minute";
  const bool gave_up = call.wait_for(10s) == std::future_status::ready;
  silent.stop();  // ends the call where the limit did not
  EXPECT_TRUE(gave_up) << "the idle limit gave up";
  EXPECT_EQ(failure_of(call.get()), "errore di rete: error sending request for url (" + url + ")");

  // A body that stops midway is the same silence.
  FakeMusicServer server;
  ScriptedReply stuck = ScriptedReply::json("[1,");
  stuck.stall_after_head = true;
  server.route("GET", "/stuck", stuck);
  const std::string got = failure_of(ServerCall("GET", server.base_url() + "/stuck", kPlainCall).json_value());
  EXPECT_TRUE(got.starts_with("errore di rete: request or response body error for url (")) << got;

  // Silence shorter than the limit, and a call with a time limit of its own, go on.
  ScriptedReply late = ScriptedReply::json("[]");
  late.delay = 150ms;
  server.route("GET", "/late", late);
  EXPECT_EQ(failure_of(ServerCall("GET", server.base_url() + "/late", kPlainCall).json_value()), "<ok>");
  ScriptedReply held = ScriptedReply::json("{}");
  held.hold = true;
  server.route("POST", "/api/remote/heartbeat", held);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(failure_of(ServerCall("POST", server.base_url() + "/api/remote/heartbeat", kPlainCall).time_limit(2s).json_value())
                  .starts_with("errore di rete: "));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms) << "its own limit, not the idle one";
}

// One header line every 50 ms: each within the idle limit, together above the speed floor.
TEST(HttpClient, AReplyHeadThatNeverEndsEndsAtTheHeadLimitWithTheNetworkText) {
  const testing::ShortHeadLimit head_limit(400ms);
  testing::DrippingHeadServer dripping(testing::DrippingHeadServer::Options{.gap = 50ms});
  const std::string url = dripping.base_url() + "/api/me/stats";
  struct Case {
    const char* what;
    std::function<std::string()> call;
  };
  for (const Case& c : std::vector<Case>{
           {"json", [&] { return failure_of(ServerCall("GET", url, kPlainCall).bearer("tok").json_value()); }},
           {"status", [&] { return failure_of(ServerCall("GET", url, kPlainCall).bearer("tok").status_only()); }},
           {"body sent", [&] { return failure_of(ServerCall("POST", url, kPlainCall).json_text("{\"a\":1}").status_only()); }},
           {"own idle limit", [&] { return failure_of(ServerCall("GET", url, kPlainCall).idle_limit(10s).bytes()); }},
       }) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    auto answer = std::async(std::launch::async, c.call);
    const bool ended = answer.wait_for(20s) == std::future_status::ready;
    if (!ended) dripping.stop();  // ends the call where the limit did not
    ASSERT_TRUE(ended);
    // A request whose body went out whole failed at its reply.
    const char* what = std::string_view(c.what) == "body sent" ? "request sent, no reply came" : "error sending request";
    EXPECT_EQ(answer.get(), "errore di rete: " + std::string(what) + " for url (" + url + ")");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  }

  // A call under a time limit of its own keeps it.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of(ServerCall("GET", url, kPlainCall).time_limit(1200ms).json_value()),
            "errore di rete: error sending request for url (" + url + ")");
  // curl counts its limit in whole milliseconds and may end a fraction of one early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1100ms) << "its own limit, not the head limit";

  // A head that ends within the limit is read as any other.
  testing::DrippingHeadServer ending(testing::DrippingHeadServer::Options{.gap = 50ms, .lines = 3});
  EXPECT_EQ(failure_of(ServerCall("GET", ending.base_url() + "/api/me/stats", kPlainCall).json_value()), "<ok>");
}

TEST(HttpClient, AnExpiredTimeLimitIsANetworkFailure) {
  FakeMusicServer server;
  ScriptedReply slow = ScriptedReply::json("{}");
  slow.delay = 5s;
  server.route("POST", "/api/remote/heartbeat", slow);
  const std::string url = server.base_url() + "/api/remote/heartbeat";
  EXPECT_EQ(failure_of(ServerCall("POST", url, kPlainCall).json_text("{}").time_limit(150ms).json_value()),
            "errore di rete: error sending request for url (" + url + ")");
}

TEST(HttpClient, AHeldLongPollDoesNotHoldBackOtherCalls) {
  FakeMusicServer server;
  ScriptedReply poll = ScriptedReply::json(R"({"actions":[]})");
  poll.hold = true;
  server.route("POST", "/api/remote/heartbeat", poll);
  server.route("GET", "/api/me/stats", ScriptedReply::json("{}"));
  const ProfileSession session{server.base_url(), "tok"};
  auto held = std::async(std::launch::async, [&] { return session.call("POST", "/api/remote/heartbeat", kPlainCall).json_value(); });
  ASSERT_TRUE(server.wait_for_held(1));
  std::vector<std::future<AppResult<void>>> calls;
  for (int i = 0; i < 10; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return session.call("GET", "/api/me/stats", kPlainCall).status_only(); }));
  }
  for (auto& c : calls) EXPECT_TRUE(c.get());
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);
  server.release_held();
  EXPECT_TRUE(held.get());
}

// How often a thread of this process has gone to sleep and woken again.
long wakes_of(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

TEST(HttpClient, AHeldLongPollUnderItsTimeLimitLeavesItsThreadAsleep) {
  FakeMusicServer server;
  ScriptedReply poll = ScriptedReply::json("{}");
  poll.hold = true;
  server.route("POST", "/api/remote/heartbeat", poll);
  std::atomic<pid_t> tid{0};
  auto held = std::async(std::launch::async, [&] {
    tid = ::gettid();
    return ServerCall("POST", server.base_url() + "/api/remote/heartbeat", kPlainCall).time_limit(40s).json_value();
  });
  ASSERT_TRUE(server.wait_for_held(1));
  std::this_thread::sleep_for(200ms);
  const long before = wakes_of(tid);
  std::this_thread::sleep_for(3s);
  const long woke = wakes_of(tid) - before;
  server.release_held();
  EXPECT_TRUE(held.get());
  ASSERT_GE(before, 0);
  EXPECT_LE(woke, 1) << "the lone call drives the client: nothing is due before its 40 s limit";
}

TEST(PathSegment, IdsTravelAsOneSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc-DEF_123", "abc-DEF_123"}, {"a/b?c", "a%2Fb%3Fc"}, {"x y#%", "x%20y%23%25"},
      {"..", "%2E%2E"},               {".", "%2E"},           {"v1.2", "v1.2"},
      {"è", "%C3%A8"},
  };
  for (const auto& [id, wire] : cases) EXPECT_EQ(path_segment(id), wire) << id;

  FakeMusicServer server;
  server.route("DELETE", "/api/playlists/a%2Fb%3Fc", ScriptedReply::status_only(204));
  const ProfileSession session{server.base_url(), "t"};
  ASSERT_TRUE(session.call("DELETE", "/api/playlists/" + path_segment("a/b?c"), kPlainCall).status_only());
  EXPECT_EQ(server.requests().at(0).target, "/api/playlists/a%2Fb%3Fc");
}

}  // namespace
}  // namespace orvalin
