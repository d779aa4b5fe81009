/*
 * Plays the account's sign-in service and the release endpoint by registering handlers on a
 * FakeMusicServer. Each handler answers its own routes and returns nullopt for the rest, which
 * lets the server try its other sources. A scripted route bypasses the handlers, so it neither
 * issues codes nor counts checks. The server calls handlers without holding its own lock, so each
 * class guards its state with its own mutex.
 */
#include "fake_identity_server.hpp"

#include <regex>

namespace orvalin::testing {

namespace {

// Enough of JSON for {"code":"…"}: the fake's codes hold no quotes or escapes.
std::optional<std::string> code_in(const std::string& body) {
  // The value may hold no quote or backslash: {"code":"C1"} gives C1, a value with an escape does
  // not match.
  static const std::regex kCode(R"rx("code"\s*:\s*"([^"\\]*)")rx");
  std::smatch m;
  if (!std::regex_search(body, m, kCode)) return std::nullopt;
  return m[1].str();
}

}  // namespace

FakeIdentityServer::FakeIdentityServer(std::string username) : username_(std::move(username)) {
  server_.add_handler([this](const LoggedRequest& r) { return answer(r); });
}

std::optional<ScriptedReply> FakeIdentityServer::answer(const LoggedRequest& r) {
  std::lock_guard lock(mutex_);
  if (r.method == "POST" && r.target == "/api/app-auth/start") {
    // The first code is C1, and its address ends in /device/C1.
    latest_ = "C" + std::to_string(++issued_);
    codes_[latest_] = State::Pending;
    return ScriptedReply::json(R"({"code":")" + latest_ + R"(","verifyUrl":")" + server_.base_url() + "/device/" +
                               latest_ + "\"}");
  }
  if (r.method == "POST" && r.target == "/api/app-auth/poll") {
    const auto code = code_in(r.body);
    // A poll without a code is not given the latest one; like an unknown code, it reads as
    // expired.
    const auto it = code ? codes_.find(*code) : codes_.end();
    if (it == codes_.end() || it->second == State::Expired) return ScriptedReply::json(R"({"status":"expired"})");
    if (it->second == State::Pending) return ScriptedReply::json(R"({"status":"pending"})");
    return ScriptedReply::json(R"({"status":"approved","token":")" + token_of(it->first) + "\"}");
  }
  if (r.method == "GET" && r.target == "/api/auth/verify") {
    const std::string auth = r.header("authorization").value_or("");
    // The header carries a token, not a code, so each approved code's token is compared. Expiring
    // an approved code therefore ends its token too.
    for (const auto& [code, state] : codes_) {
      if (state == State::Approved && auth == "Bearer " + token_of(code)) {
        return ScriptedReply::json(R"({"account":{"username":")" + username_ + "\"}}");
      }
    }
    return ScriptedReply::status_only(401);
  }
  if (r.method == "POST" && (r.target == "/test/approve" || r.target == "/test/expire")) {
    // Before the first start latest_ is empty and matches no code, which gives 404.
    const std::string code = code_in(r.body).value_or(latest_);
    const auto it = codes_.find(code);
    if (it == codes_.end()) return ScriptedReply::status_only(404);
    it->second = r.target == "/test/approve" ? State::Approved : State::Expired;
    return ScriptedReply::status_only(204);
  }
  return std::nullopt;
}

bool FakeIdentityServer::set_state(const std::string& code, State state) {
  std::lock_guard lock(mutex_);
  const auto it = codes_.find(code);
  if (it == codes_.end()) return false;
  it->second = state;
  return true;
}

bool FakeIdentityServer::approve(const std::string& code) { return set_state(code, State::Approved); }
bool FakeIdentityServer::expire(const std::string& code) { return set_state(code, State::Expired); }

std::optional<std::string> FakeIdentityServer::latest_code() const {
  std::lock_guard lock(mutex_);
  // Issued codes begin with "C", so empty means none was issued.
  if (latest_.empty()) return std::nullopt;
  return latest_;
}

FakeReleaseServer::FakeReleaseServer(std::string initial) : reply_(ScriptedReply::json(std::move(initial))) {
  server_.add_handler([this](const LoggedRequest& r) -> std::optional<ScriptedReply> {
    std::lock_guard lock(mutex_);
    if (r.method == "GET" && r.target == kPath) {
      ++checks_;
      return reply_;
    }
    if (r.method == "GET" && r.target == "/test/checks") return ScriptedReply::json(std::to_string(checks_));
    if (r.method == "POST" && r.target == "/test/release") {
      // Stored unparsed, so a test can also publish a malformed release.
      reply_ = ScriptedReply::json(r.body);
      return ScriptedReply::status_only(204);
    }
    return std::nullopt;
  });
}

void FakeReleaseServer::reply(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

}  // namespace orvalin::testing
