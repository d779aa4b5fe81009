#pragma once
// Where the per-user keys that protect the account token at rest are kept.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/expected.hpp"

namespace orvalin {

inline constexpr std::size_t kTokenKeySize = 32;
using TokenKey = std::array<unsigned char, kTokenKeySize>;

// What a store could find now, without prompting the user.
struct KeySearch {
  // Every key found, the one to seal new tokens with first.
  std::vector<TokenKey> keys;
  // Set when a place that may hold a key could not be asked now (a locked keyring, a service that
  // does not answer, a key file that is refused): then a missing key is "not available now",
  // never "no key". The text names what failed and holds no key material.
  std::optional<std::string> unavailable;
};

struct KeyStore {
  virtual ~KeyStore() = default;
  // May block (a D-Bus round trip), so only task threads ask.
  virtual KeySearch find_keys() = 0;
  // Makes a key and keeps it; answers the key the store holds afterwards, which is another
  // process's when that one stored first. Asked only after find_keys found nothing and nothing
  // was unavailable. The error text holds no key material.
  virtual Expected<TokenKey, std::string> create_key() = 0;
};

// A fresh key from the system's random source.
TokenKey random_token_key();

}  // namespace orvalin
