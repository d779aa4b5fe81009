#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "model/json/record.hpp"

namespace orvalin {

// The four audio adjustments. The numbers are kept as read; the engine takes at most 100.
struct Regolazioni {
  std::uint32_t spazialita = 35;
  std::uint32_t bassi = 0;
  std::uint32_t chiarezza = 25;
  bool livello = true;

  bool operator==(const Regolazioni&) const = default;
};

inline const auto& describe(json::Tag<Regolazioni>) {
  using json::field;
  static const auto type = json::record<Regolazioni>(
      "Regolazioni", field("spazialita", &Regolazioni::spazialita), field("bassi", &Regolazioni::bassi),
      field("chiarezza", &Regolazioni::chiarezza), field("livello", &Regolazioni::livello));
  return type;
}

// The whole of settings.json. A default-constructed Settings is the factory settings.
struct Settings {
  std::optional<std::string> music_folder;
  std::string active_source;  // "profile" selects the profile source; anything else the device
  std::string server_url;
  std::optional<std::string> auth_token;
  std::optional<std::string> profile_username;
  Regolazioni audio;
  // How many sign-ins and sign-outs were kept on this data folder: a sign-in that began before
  // the latest of them, in this process or another, keeps nothing.
  std::uint64_t sign_in_count = 0;

  bool operator==(const Settings&) const = default;
};

inline const auto& describe(json::Tag<Settings>) {
  using json::field;
  using json::with_default;
  static const auto type = json::record<Settings>(
      "Settings", field("music_folder", &Settings::music_folder),
      field("active_source", &Settings::active_source, with_default()),
      field("server_url", &Settings::server_url, with_default()),
      field("auth_token", &Settings::auth_token, with_default()),
      field("profile_username", &Settings::profile_username, with_default()),
      field("audio", &Settings::audio, with_default(Regolazioni{})),
      field("sign_in_count", &Settings::sign_in_count, with_default()));
  return type;
}

}  // namespace orvalin
