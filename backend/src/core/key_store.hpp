#pragma once
// Where the per-user key that protects the account token at rest is kept.
#include <array>
#include <cstddef>
#include <string>

#include "model/expected.hpp"

namespace orvalin {

inline constexpr std::size_t kTokenKeySize = 32;
using TokenKey = std::array<unsigned char, kTokenKeySize>;

struct KeyStore {
  virtual ~KeyStore() = default;
  // The user's key, made and stored on first use; the error text names what failed and never
  // holds key material. May block (a D-Bus round trip), so callers ask only when they need it.
  virtual Expected<TokenKey, std::string> load_or_create() = 0;
};

// A fresh key from the system's random source.
TokenKey random_token_key();

}  // namespace orvalin
