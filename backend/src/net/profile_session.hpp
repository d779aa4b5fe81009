#pragma once
// Whether a profile is signed in, decided anew from settings.json on every call.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "model/records/settings.hpp"
#include "net/server_call.hpp"

namespace orvalin {

// What a call that needs the profile answers on the profile source without a token.
inline constexpr const char* kNotSignedIn = "non hai effettuato l'accesso al profilo";

struct ProfileSession {
  std::string server_url;  // exactly as stored, possibly empty
  std::string token;       // in the clear

  // A request to this profile's server: `server_url` followed by `path`, with the bearer token.
  ServerCall call(std::string method, std::string_view path, const ServerCallDecl& decl) const;

  bool operator==(const ProfileSession&) const = default;
};

// A session when `active_source` is exactly "profile" and a token is stored (an empty one
// counts); none otherwise. Only task threads call these: opening the token may need the key store.
std::optional<ProfileSession> profile_session(const Settings& settings);
// Reads settings.json first; fails only when its path cannot be resolved.
AppResult<std::optional<ProfileSession>> profile_session(const DataDirs& dirs);

// Where a sign-in began: how many sign-ins and sign-outs the data folder had kept by then, and
// the server address stored then. A flow that signs in at `blank_server` when no address is
// stored takes a blank address, then or later, for that one.
struct SignInStart {
  std::uint64_t sign_in_count = 0;
  std::string server_url;
  std::string blank_server;
};
SignInStart sign_in_start(const Settings& settings, std::string_view blank_server = {});

// Keeps a sign-in's token: `change` runs, in one change of settings.json that also raises its
// count, only when the stored address is still the start's and no other sign-in or sign-out was
// kept since it began, by this process or another on the same folder. False, with the file
// untouched, when it was overtaken; then the flow answers as cancelled.
AppResult<bool> keep_sign_in(const DataDirs& dirs, const SignInStart& start, const std::function<void(Settings&)>& change);

// A sign-out's change: every sign-in still under way, in any process, is overtaken by it.
void sign_out(Settings& settings);

}  // namespace orvalin
