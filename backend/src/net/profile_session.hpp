#pragma once
// Whether a profile is signed in, decided anew from settings.json on every call.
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
  ServerCall call(std::string method, std::string_view path) const;

  bool operator==(const ProfileSession&) const = default;
};

// A session when `active_source` is exactly "profile" and a token is stored (an empty one
// counts); none otherwise. Only task threads call these: opening the token may need the key store.
std::optional<ProfileSession> profile_session(const Settings& settings);
// Reads settings.json first; fails only when its path cannot be resolved.
AppResult<std::optional<ProfileSession>> profile_session(const DataDirs& dirs);

}  // namespace orvalin
