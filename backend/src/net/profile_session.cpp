#include "net/profile_session.hpp"

#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "model/json/utf8.hpp"

namespace orvalin {

namespace {

// The address a sign-in is at: a blank one is the flow's own default, where it has one.
std::string_view sign_in_address(const Settings& settings, std::string_view blank_server) {
  if (!blank_server.empty() && json::is_blank(settings.server_url)) return blank_server;
  return settings.server_url;
}

}  // namespace

ServerCall ProfileSession::call(std::string method, std::string_view path, const ServerCallDecl& decl) const {
  ServerCall call(std::move(method), server_address(server_url, path), decl);
  call.bearer(token);
  return call;
}

std::optional<ProfileSession> profile_session(const Settings& settings) {
  if (settings.active_source != "profile" || !settings.auth_token) return std::nullopt;
  auto token = open_auth_token(settings);
  if (!token) return std::nullopt;
  return ProfileSession{settings.server_url, std::move(*token)};
}

AppResult<std::optional<ProfileSession>> profile_session(const DataDirs& dirs) {
  auto settings = load_settings(dirs);
  if (!settings) return unexpected(std::move(settings.error()));
  return profile_session(*settings);
}

SignInStart sign_in_start(const Settings& settings, std::string_view blank_server) {
  return SignInStart{settings.sign_in_count, std::string(sign_in_address(settings, blank_server)),
                     std::string(blank_server)};
}

AppResult<bool> keep_sign_in(const DataDirs& dirs, const SignInStart& start, const std::function<void(Settings&)>& change) {
  bool kept = false;
  // Read and raised under the settings lock, so two processes cannot both keep one count. A run
  // made again after sealing reads the file anew and decides anew.
  auto saved = update_settings(dirs, [&](Settings& s) {
    kept = s.sign_in_count == start.sign_in_count && sign_in_address(s, start.blank_server) == start.server_url;
    if (!kept) return;
    ++s.sign_in_count;
    change(s);
  });
  if (!saved) return unexpected(std::move(saved.error()));
  return kept;
}

void sign_out(Settings& settings) {
  ++settings.sign_in_count;
  settings.active_source = "device";
  settings.auth_token.reset();
  settings.profile_username.reset();
}

}  // namespace orvalin
