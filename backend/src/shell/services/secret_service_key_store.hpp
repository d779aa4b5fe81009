#pragma once
#include <string>
#include <vector>

#include "core/key_store.hpp"

namespace orvalin {

// The keys as items of the user's Secret Service (GNOME Keyring, KWallet), schema
// "com.marnovik.app.TokenKey", each item naming its key id. Calls block on D-Bus; none prompts.
class SecretServiceKeyStore final : public KeyStore {
 public:
  enum class Reach {
    Answered,     // the service answered; `keys` is all it holds that can be read
    Absent,       // no session bus, or no Secret Service on it: this desktop keeps no keys there
    Unavailable,  // it may hold a key that cannot be had now: locked, no answer, an unreadable item
  };
  struct Lookup {
    Reach reach = Reach::Absent;
    std::vector<TokenKey> keys;  // oldest first
    std::string why;             // for Absent and Unavailable
  };

  // Finds the items without unlocking anything, so a locked item is told from a missing one.
  Lookup lookup() const;
  // Stores a new item; never replaces another key's item.
  Expected<void, std::string> store(const TokenKey& key) const;

  KeySearch find_keys() override;
  // Stores a new key, then answers the oldest key the service holds.
  Expected<TokenKey, std::string> create_key() override;

  // Whether a session bus is there to ask, without starting one.
  static bool session_bus_available();
};

}  // namespace orvalin
