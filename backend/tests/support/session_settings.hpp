#pragma once
// The settings of a source and a session, for the tests of the commands that ask the server.
#include <optional>
#include <string>

#include "model/records/settings.hpp"

namespace orvalin::testing {

inline Settings session_settings(std::string source, std::string server_url, std::optional<std::string> token) {
  Settings s;
  s.active_source = std::move(source);
  s.server_url = std::move(server_url);
  s.auth_token = std::move(token);
  return s;
}

}  // namespace orvalin::testing
