#pragma once
// Tokens a hostile sign-in reply may carry: each could end the Authorization header early, cut
// the token short, swell settings.json or leave a bare "Bearer " on every call, so none may be
// kept or sent.
#include <string>
#include <vector>

#include "model/json/json.hpp"

namespace orvalin::testing {

inline std::vector<std::string> hostile_tokens() {
  return {"",
          "tok123\r\nX-Injected: yes",
          "t\r\nContent-Length: 0\r\n\r\nDELETE /api/me/history HTTP/1.1\r\nHost: x\r\n\r\n",
          "tok\nX-Injected: yes",
          std::string("tok\0X-Injected", 14),
          "tok 123",
          std::string(16385, 'a')};
}

// {"token": …} with the token as a JSON string, control characters escaped.
inline std::string token_reply(const std::string& token, const std::string& before = "") {
  return "{" + before + R"("token":)" + json::write_compact(token) + "}";
}

}  // namespace orvalin::testing
