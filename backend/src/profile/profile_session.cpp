/*
 * Turns settings into a session, the server address and token that authenticated calls share.
 * Without the "profile" source or a token there is none, which is an empty optional and not an
 * error.
 */
#include "profile/profile_session.hpp"

#include "core/settings_store.hpp"

namespace orvalin {

ServerCall ProfileSession::call(std::string method, std::string_view path) const {
  ServerCall call(std::move(method), server_address(server_url, path));
  call.bearer(token);
  return call;
}

std::optional<std::string> session_token(const Settings& settings) { return settings.auth_token; }

std::optional<ProfileSession> profile_session(const Settings& settings) {
  if (settings.active_source != "profile" || !settings.auth_token) return std::nullopt;
  auto token = session_token(settings);
  if (!token) return std::nullopt;
  return ProfileSession{settings.server_url, std::move(*token)};
}

AppResult<std::optional<ProfileSession>> profile_session(const DataDirs& dirs) {
  auto path = settings_path(dirs);
  // An error here means no settings path; being signed out comes back as success holding an empty
  // optional.
  if (!path) return unexpected(std::move(path.error()));
  return profile_session(load_settings(*path));
}

}  // namespace orvalin
