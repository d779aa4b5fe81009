#pragma once
// The account's identity server on 127.0.0.1, for the device-code sign-in: it hands out codes
// with a confirmation address, answers polls (pending, approved with a token, expired) and the
// verify call with the account's name. A test approves or expires a code directly, or over HTTP
// through POST "/test/approve" and "/test/expire" with {"code":…} (no code: the latest one), as
// the window tests do. Any route can still be scripted, which then wins over the state.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_music_server.hpp"

namespace orvalin::testing {

class FakeIdentityServer {
 public:
  // `username` is what the verify call names for every token this server issued.
  explicit FakeIdentityServer(std::string username = "mario");

  std::string base_url() const { return server_.base_url(); }
  FakeMusicServer& http() { return server_; }
  void route(const std::string& method, const std::string& target, ScriptedReply reply) {
    server_.route(method, target, std::move(reply));
  }
  std::vector<LoggedRequest> requests() const { return server_.requests(); }

  // Approval gives the code its own token, "token-{code}"; false for a code never issued.
  bool approve(const std::string& code);
  bool expire(const std::string& code);
  std::optional<std::string> latest_code() const;
  static std::string token_of(const std::string& code) { return "token-" + code; }

 private:
  enum class State { Pending, Approved, Expired };
  // Called by the server under its own lock.
  std::optional<ScriptedReply> answer(const LoggedRequest& request);
  bool set_state(const std::string& code, State state);

  mutable std::mutex mutex_;
  std::map<std::string, State> codes_;
  std::string latest_;
  std::string username_;
  int issued_ = 0;
  FakeMusicServer server_;  // last: it stops before the state it reads goes away
};

// The maker's release endpoint on 127.0.0.1 with a settable reply; the window tests set it over
// HTTP with POST "/test/release", whose body becomes the reply, and read with GET "/test/checks"
// how many checks it has answered.
class FakeReleaseServer {
 public:
  static constexpr const char* kPath = "/api/releases/orvalin/latest";

  explicit FakeReleaseServer(std::string reply = R"({"version":"0.0.0","url":"","notes":""})");

  std::string base_url() const { return server_.base_url(); }
  void reply(ScriptedReply reply);
  std::vector<LoggedRequest> requests() const { return server_.requests(); }

 private:
  std::mutex mutex_;
  ScriptedReply reply_;
  int checks_ = 0;
  FakeMusicServer server_;  // last: it stops before the reply it serves goes away
};

}  // namespace orvalin::testing
