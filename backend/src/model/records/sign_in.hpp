#pragma once
#include <optional>
#include <string>

#include "model/json/record.hpp"

namespace orvalin {

// Body of the password sign-in; the password goes as typed.
struct LoginRequest {
  std::string username;
  std::string password;
};

inline const auto& describe(json::Tag<LoginRequest>) {
  using json::field;
  static const auto type = json::record<LoginRequest>("LoginRequest", field("username", &LoginRequest::username),
                                                      field("password", &LoginRequest::password));
  return type;
}

struct LoginResponse {
  std::string token;
};

inline const auto& describe(json::Tag<LoginResponse>) {
  static const auto type = json::record<LoginResponse>("LoginResponse", json::field("token", &LoginResponse::token));
  return type;
}

// The identity server's answer to starting a device-code sign-in; handed to the page anew.
struct SsoStart {
  std::string code;
  std::string verify_url;

  bool operator==(const SsoStart&) const = default;
};

inline const auto& describe(json::Tag<SsoStart>) {
  using json::field;
  static const auto type =
      json::record<SsoStart>("SsoStart", field("code", &SsoStart::code), field("verifyUrl", &SsoStart::verify_url));
  return type;
}

// Body of a poll.
struct CodeBody {
  std::string code;
};

inline const auto& describe(json::Tag<CodeBody>) {
  static const auto type = json::record<CodeBody>("CodeBody", json::field("code", &CodeBody::code));
  return type;
}

struct SsoPoll {
  std::string status;  // "approved" once the user confirmed
  std::optional<std::string> token;

  bool operator==(const SsoPoll&) const = default;
};

inline const auto& describe(json::Tag<SsoPoll>) {
  using json::field;
  static const auto type = json::record<SsoPoll>("SsoPoll", field("status", &SsoPoll::status),
                                                 field("token", &SsoPoll::token, json::with_default()));
  return type;
}

struct SsoPollResult {
  std::string status;
  std::optional<std::string> username;  // set only when approved; "" when the verify call gave none
};

inline const auto& describe(json::Tag<SsoPollResult>) {
  using json::field;
  static const auto type = json::record<SsoPollResult>("SsoPollResult", field("status", &SsoPollResult::status),
                                                       field("username", &SsoPollResult::username));
  return type;
}

}  // namespace orvalin
