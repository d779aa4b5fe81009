#include "profile/device_sign_in.hpp"

#include "core/settings_store.hpp"
#include "model/json/utf8.hpp"
#include "net/fixed_addresses.hpp"
#include "profile/profile_commands.hpp"
#include "net/reason_phrase.hpp"
#include "net/server_call.hpp"

namespace orvalin {

namespace {

StatusFailure failing_status(std::string prefix) {
  return [prefix = std::move(prefix)](long status) { return AppError::message(prefix + status_with_phrase(status)); };
}

// The name under account.username of the verify reply; "" for every failure of that call, which
// never stops the sign-in.
std::string account_name(std::string_view identity, const std::string& token) {
  auto reply = ServerCall("GET", server_address(identity, "/api/auth/verify")).bearer(token).json_value();
  if (!reply || !reply->is_object()) return {};
  const json::Value* account = reply->find("account");
  if (!account || !account->is_object()) return {};
  const json::Value* name = account->find("username");
  return name && name->is_string() ? name->as_string() : std::string();
}

}  // namespace

AppResult<SsoStart> sso_start(std::string_view identity) {
  return ServerCall("POST", server_address(identity, "/api/app-auth/start"))
      .on_failing_status(failing_status("avvio accesso fallito: "))
      .invalid_reply_prefix(kInvalidIdentityReply)
      .record<SsoStart>();
}

AppResult<SsoPollResult> sso_poll(const DataDirs& dirs, std::string_view identity, std::string_view default_server,
                                  const std::string& code) {
  auto poll = ServerCall("POST", server_address(identity, "/api/app-auth/poll"))
                  .json_body(CodeBody{code})
                  .on_failing_status(failing_status("verifica accesso fallita: "))
                  .invalid_reply_prefix(kInvalidIdentityReply)
                  .record<SsoPoll>();
  if (!poll) return unexpected(std::move(poll.error()));
  if (poll->status != "approved") return SsoPollResult{std::move(poll->status), std::nullopt};
  if (!poll->token) return unexpected(AppError::message(kMissingToken));
  // Checked before the verify call, which is the first to send it.
  if (auto accepted = accept_reply_token(*poll->token, kInvalidIdentityReply); !accepted) return unexpected(std::move(accepted.error()));

  const std::string token = std::move(*poll->token);
  const std::string name = account_name(identity, token);
  auto saved = update_settings(dirs, [&](Settings& s) {
    if (json::is_blank(s.server_url)) s.server_url = std::string(default_server);
    s.auth_token = token;  // copied: the change may run twice
    s.profile_username = name;
    s.active_source = "profile";
  });
  if (!saved) return unexpected(std::move(saved.error()));
  return SsoPollResult{"approved", name};
}

void bind_device_sign_in_commands(CommandTable& table) {
  table.bind("sso_start", [] { return sso_start(identity_server()); });
  table.bind("sso_poll", [](const AppHandle&, const std::string& code) {
    return sso_poll(system_data_dirs(), identity_server(), default_server(), code);
  });
}

}  // namespace orvalin
