#include "net/profile_session.hpp"

#include <mutex>

#include "core/settings_store.hpp"
#include "core/token_vault.hpp"

namespace orvalin {

namespace {

// Counts the sign-ins and sign-outs kept. Only held for a moment, inside the settings lock.
std::mutex generation_mutex;
std::uint64_t generation = 0;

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

SignInStart sign_in_start(const Settings& settings) {
  std::lock_guard lock(generation_mutex);
  return SignInStart{generation, settings.server_url};
}

AppResult<bool> keep_sign_in(const DataDirs& dirs, const SignInStart& start, const std::function<void(Settings&)>& change) {
  bool kept = false;
  std::optional<std::uint64_t> claimed;  // the change may run twice: the second run goes on with the first's claim
  auto saved = update_settings(dirs, [&](Settings& s) {
    std::lock_guard lock(generation_mutex);
    kept = generation == claimed.value_or(start.generation) && s.server_url == start.server_url;
    if (!kept) return;
    if (!claimed) claimed = ++generation;
    change(s);
  });
  if (!saved) return unexpected(std::move(saved.error()));
  return kept;
}

void overtake_sign_ins() {
  std::lock_guard lock(generation_mutex);
  ++generation;
}

}  // namespace orvalin
