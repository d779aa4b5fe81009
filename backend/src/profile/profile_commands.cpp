/*
 * Reads and changes the account's part of the settings, and signs in by password. The getters load
 * the settings and move one value out; the changes hand a small edit to update_settings. A sign-in
 * runs in three stages: it notes the state it starts from, asks the server for a token, then keeps
 * the result through keep_sign_in, which gets that noted state back.
 */
#include "profile/profile_commands.hpp"

#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "model/json/utf8.hpp"
#include "model/records/sign_in.hpp"
#include "profile/account_data.hpp"
#include "net/profile_session.hpp"
#include "net/server_call.hpp"

namespace orvalin {

// The prefix is the caller's, so that each kind of sign-in can word the failure its own way;
// profile_login passes kInvalidServerReply.
AppResult<void> accept_reply_token(std::string_view token, std::string_view invalid_prefix) {
  if (is_usable_token(token)) return {};
  return unexpected(AppError::message(std::string(invalid_prefix) + "invalid token in response body"));
}

AppResult<std::string> get_server_url(const DataDirs& dirs) {
  auto settings = load_settings(dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  return std::move(settings->server_url);
}

AppResult<void> set_server_url(const DataDirs& dirs, const std::string& url) {
  return update_settings(dirs, [&](Settings& s) { s.server_url = url; });
}

AppResult<std::string> get_active_source(const DataDirs& dirs) {
  auto settings = load_settings(dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  // Settings with no source chosen yet read as "device"; the default is only answered here, not
  // written back.
  if (settings->active_source.empty()) return std::string("device");
  return std::move(settings->active_source);
}

AppResult<std::optional<std::string>> get_profile_username(const DataDirs& dirs) {
  auto settings = load_settings(dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  return std::move(settings->profile_username);
}

json::Value cancelled_sign_in() { return json::Value::Object{{"cancelled", json::Value(true)}}; }

AppResult<void> profile_logout(const DataDirs& dirs) {
  return update_settings(dirs, sign_out);
}

// A token and nothing else; the token has its own check below.
const ServerCallDecl kLoginCall("profile_login", {std::size_t{64} << 10, 1'000, {}, std::chrono::seconds{60}});

AppResult<json::Value> profile_login(const DataDirs& dirs, const std::string& username, const std::string& password) {
  auto settings = load_settings(dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  if (json::is_blank(settings->server_url)) return unexpected(AppError::message(kNoServer));
  // Taken before the request goes out: a start noted after the reply would already include a
  // sign-out made meanwhile, and that sign-out would be overwritten.
  const SignInStart start = sign_in_start(*settings);

  // The handler ignores the status it is given, so a 401 and a 500 both end in the same
  // kLoginRefused text.
  auto reply = ServerCall("POST", server_address(settings->server_url, "/api/auth/login"), kLoginCall)
                   .json_body(LoginRequest{username, password})
                   .on_failing_status([](long) { return AppError::message(kLoginRefused); })
                   .record<LoginResponse>();
  if (!reply) return unexpected(std::move(reply.error()));
  // Checked before keep_sign_in, so a reply with an unusable token leaves the settings as they
  // were.
  if (auto accepted = accept_reply_token(reply->token, kInvalidServerReply); !accepted) {
    return unexpected(std::move(accepted.error()));
  }

  // The three fields change in one edit, so the token is not stored without its name and source.
  auto kept = keep_sign_in(dirs, start, [&](Settings& s) {
    s.auth_token = reply->token;  // copied: the change may run twice
    s.profile_username = username;
    s.active_source = "profile";
  });
  if (!kept) return unexpected(std::move(kept.error()));
  // Two levels of outcome: the error was passed on above, while a false value here means the
  // sign-in was overtaken and answers as cancelled.
  return *kept ? json::Value() : cancelled_sign_in();
}

void bind_profile_commands(CommandTable& table) {
  table.bind("get_server_url", [](const AppHandle&) { return get_server_url(system_data_dirs()); });
  table.bind("set_server_url",
             [](const AppHandle&, const std::string& url) { return set_server_url(system_data_dirs(), url); });
  table.bind("get_active_source", [](const AppHandle&) { return get_active_source(system_data_dirs()); });
  table.bind("get_profile_username", [](const AppHandle&) { return get_profile_username(system_data_dirs()); });
  table.bind("profile_login", [](const AppHandle&, const std::string& username, const std::string& password) {
    return profile_login(system_data_dirs(), username, password);
  });
  bind_account_commands(table);
}

}  // namespace orvalin
