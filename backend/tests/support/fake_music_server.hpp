#pragma once
// A music server on 127.0.0.1 for tests and benchmarks: each route answers as scripted (status,
// body, delay, a body cut off after the head, a redirect, a long poll held until released) and
// every request is logged. It listens on a free port from construction and stops with the object.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalin::testing {

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before the head
  bool hold = false;                   // waits (a long poll) until release_held() or the stop
  bool cut_after_head = false;         // announces more than `body`, sends `body`, closes
  bool stall_after_head = false;       // announces more than `body`, sends `body`, then nothing until the stop
  bool hold_after_half = false;        // sends the first half of `body`, the rest after release_held()
  // Set: `body` (its length announced) one byte at a time, this long apart, until the stop.
  std::chrono::milliseconds drip{0};
  bool chunked = false;                // no length announced: `repeat` in chunks, or cut off with cut_after_head
  // Set: `body` this many times over, made as it is sent and never held whole.
  std::size_t repeat = 0;
  bool endless_body = false;           // `body` (or blanks) again and again, chunked, until the client goes or the stop
  // Served in place of `body` without a copy per request: for bodies of many megabytes.
  std::shared_ptr<const std::string> large_body;

  static ScriptedReply json(std::string body, int status = 200) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static ScriptedReply audio(std::string body, std::string type = "audio/mpeg") {
    ScriptedReply r;
    r.body = std::move(body);
    r.content_type = std::move(type);
    return r;
  }
  static ScriptedReply status_only(int status) {
    ScriptedReply r;
    r.status = status;
    return r;
  }
  static ScriptedReply redirect(std::string location, int status = 302) {
    ScriptedReply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }
};

struct LoggedRequest {
  std::string method;
  std::string target;  // the request target as sent, not decoded
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& lower_name) const;
};

class FakeMusicServer {
 public:
  FakeMusicServer();
  ~FakeMusicServer();
  FakeMusicServer(const FakeMusicServer&) = delete;
  FakeMusicServer& operator=(const FakeMusicServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", without a trailing "/".
  std::string base_url() const;

  // The reply to `method` on exactly `target`; unscripted requests get 404 with an empty body.
  void route(const std::string& method, const std::string& target, ScriptedReply reply);

  // Lets every held request answer; later requests to a holding route are held again.
  void release_held();
  // Waits until `count` requests are held at once; false after `limit`.
  bool wait_for_held(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::vector<LoggedRequest> requests() const;
  // The most requests that were being answered at one time so far.
  std::size_t max_in_flight() const;

  // The signed-in account's data as a server keeps it: the seven account routes answer from
  // `account` unless a route is scripted, and PUT / DELETE on "/api/me/favorites/{id}" add and
  // remove a favourite (204). Each text is the route's whole JSON reply.
  struct Account {
    std::string stats = R"({"recent":[],"topTracks":[],"topPlaylists":[],"topArtists":[],"totalListens":0,"distinctTracks":0})";
    std::string plan = R"({"max":true})";
    std::string usage = R"({"scope":"own","usedBytes":536870912,"quotaBytes":10737418240,"readOnly":false,"graceUntil":null})";
    std::vector<std::string> favorites;  // track ids, in the order added
    std::string history = "[]";
  };
  void serve_account(Account account);
  std::vector<std::string> favorites() const;

  // Answers what no scripted route takes, ahead of the account's routes; none passes the
  // request on. Runs outside the server's lock, so it may script routes itself.
  using Handler = std::function<std::optional<ScriptedReply>(const LoggedRequest&)>;
  void add_handler(Handler handler);
  // Logged bodies keep at most this many bytes: for runs that send many large bodies.
  void limit_logged_bodies(std::size_t bytes);
  // The remote-control service on "/api/remote/…" (fake_remote_relay.hpp), unless a route is
  // scripted: a waiting heartbeat is held at most `hold_cap`.
  void serve_remote(std::chrono::milliseconds hold_cap);
  // Heartbeats of the remote-control service held right now.
  std::size_t remote_held() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace orvalin::testing
