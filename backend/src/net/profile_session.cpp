#include "net/profile_session.hpp"

#include "core/settings_store.hpp"
#include "core/token_vault.hpp"

namespace orvalin {

ServerCall ProfileSession::call(std::string method, std::string_view path) const {
  ServerCall call(std::move(method), server_address(server_url, path));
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

}  // namespace orvalin
