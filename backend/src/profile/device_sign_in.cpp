#include "profile/device_sign_in.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include "core/settings_store.hpp"
#include "model/json/utf8.hpp"
#include "net/fixed_addresses.hpp"
#include "net/profile_session.hpp"
#include "profile/profile_commands.hpp"
#include "net/reason_phrase.hpp"
#include "net/server_call.hpp"

namespace orvalin {

// The identity server's replies are a few short members. The code and the address are handed to
// the page and the code is posted back: one cut short would be another, so a longer one is no
// reply. The token and the user name have checks of their own below; a name far too long is
// refused as such, not passed over as a failed call.
const ServerCallDecl kSsoStartCall("sso_start", {std::size_t{64} << 10, 1'000, {4096, true}, std::chrono::seconds{60}});
const ServerCallDecl kSsoPollCall("sso_poll", {std::size_t{64} << 10, 1'000, {}, std::chrono::seconds{60}});
const ServerCallDecl kSsoVerifyCall("sso_poll verify", {std::size_t{16} << 20, 1'000, {}, std::chrono::seconds{60}});

namespace {

// Where each recent code's sign-in began, so that an approval that comes after the user signed
// in otherwise, or out, is not kept. A handful is plenty: the page waits on one code at a time.
class CodeStarts {
 public:
  void remember(const std::string& code, SignInStart start) {
    std::lock_guard lock(mutex_);
    forget_locked(code);
    if (starts_.size() == kKept) starts_.pop_front();
    starts_.emplace_back(code, std::move(start));
  }
  std::optional<SignInStart> find(const std::string& code) const {
    std::lock_guard lock(mutex_);
    for (const auto& [known, start] : starts_) {
      if (known == code) return start;
    }
    return std::nullopt;
  }
  void forget(const std::string& code) {
    std::lock_guard lock(mutex_);
    forget_locked(code);
  }

 private:
  static constexpr std::size_t kKept = 8;
  void forget_locked(const std::string& code) {
    std::erase_if(starts_, [&](const auto& entry) { return entry.first == code; });
  }
  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, SignInStart>> starts_;
};

CodeStarts& code_starts() {
  static CodeStarts starts;
  return starts;
}

StatusFailure failing_status(std::string prefix) {
  return [prefix = std::move(prefix)](long status) { return AppError::message(prefix + status_with_phrase(status)); };
}

// The name under account.username of the verify reply; "" for every failure of that call, which
// never stops the sign-in. A name no account has (over kMaxAccountName characters) is an invalid
// reply: it would be kept in settings.json and read back on every command.
AppResult<std::string> account_name(std::string_view identity, const std::string& token) {
  auto reply = ServerCall("GET", server_address(identity, "/api/auth/verify"), kSsoVerifyCall).bearer(token).json_value();
  if (!reply || !reply->is_object()) return std::string();
  const json::Value* account = reply->find("account");
  if (!account || !account->is_object()) return std::string();
  const json::Value* name = account->find("username");
  if (!name || !name->is_string()) return std::string();
  if (json::leading_characters(name->as_string(), kMaxAccountName).size() < name->as_string().size()) {
    return unexpected(AppError::message(std::string(kInvalidIdentityReply) + "user name too long in response body"));
  }
  return name->as_string();
}

SsoPollResult cancelled_poll() { return SsoPollResult{"cancelled", std::nullopt}; }

}  // namespace

AppResult<SsoStart> sso_start(const DataDirs& dirs, std::string_view identity, std::string_view default_server) {
  // Taken before the request: a sign-in or sign-out kept while the code is out overtakes it.
  auto settings = load_settings(dirs);
  std::optional<SignInStart> start;
  if (settings) start = sign_in_start(*settings, default_server);
  auto started = ServerCall("POST", server_address(identity, "/api/app-auth/start"), kSsoStartCall)
                     .on_failing_status(failing_status("avvio accesso fallito: "))
                     .invalid_reply_prefix(kInvalidIdentityReply)
                     .record<SsoStart>();
  if (started && start) code_starts().remember(started->code, std::move(*start));
  return started;
}

AppResult<SsoPollResult> sso_poll(const DataDirs& dirs, std::string_view identity, std::string_view default_server,
                                  const std::string& code) {
  // A code this process did not hand out begins its sign-in with this poll.
  std::optional<SignInStart> start = code_starts().find(code);
  if (!start) {
    auto settings = load_settings(dirs);
    if (!settings) return unexpected(std::move(settings.error()));
    start = sign_in_start(*settings, default_server);
  }
  auto poll = ServerCall("POST", server_address(identity, "/api/app-auth/poll"), kSsoPollCall)
                  .json_body(CodeBody{code})
                  .on_failing_status(failing_status("verifica accesso fallita: "))
                  .invalid_reply_prefix(kInvalidIdentityReply)
                  .record<SsoPoll>();
  if (!poll) return unexpected(std::move(poll.error()));
  if (poll->status != "approved") {
    if (poll->status == "expired") code_starts().forget(code);
    return SsoPollResult{std::move(poll->status), std::nullopt};
  }
  if (!poll->token) return unexpected(AppError::message(kMissingToken));
  // Checked before the verify call, which is the first to send it.
  if (auto accepted = accept_reply_token(*poll->token, kInvalidIdentityReply); !accepted) return unexpected(std::move(accepted.error()));

  const std::string token = std::move(*poll->token);
  auto name = account_name(identity, token);
  if (!name) return unexpected(std::move(name.error()));
  auto kept = keep_sign_in(dirs, *start, [&](Settings& s) {
    if (json::is_blank(s.server_url)) s.server_url = std::string(default_server);
    s.auth_token = token;  // copied: the change may run twice
    s.profile_username = *name;
    s.active_source = "profile";
  });
  if (!kept) return unexpected(std::move(kept.error()));
  code_starts().forget(code);
  if (!*kept) return cancelled_poll();
  return SsoPollResult{"approved", std::move(*name)};
}

void bind_device_sign_in_commands(CommandTable& table) {
  table.bind("sso_start", [] { return sso_start(system_data_dirs(), identity_server(), default_server()); });
  table.bind("sso_poll", [](const AppHandle&, const std::string& code) {
    return sso_poll(system_data_dirs(), identity_server(), default_server(), code);
  });
}

}  // namespace orvalin
