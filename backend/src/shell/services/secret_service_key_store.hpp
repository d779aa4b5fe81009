#pragma once
#include <optional>

#include "core/key_store.hpp"

namespace orvalin {

// The key as an item of the user's Secret Service (GNOME Keyring, KWallet), schema
// "com.marnovik.app.TokenKey". Calls block on D-Bus and may wait for the user to unlock.
class SecretServiceKeyStore final : public KeyStore {
 public:
  Expected<TokenKey, std::string> load_or_create() override;
  // The stored key, nullopt when the service answered without one; an error when no service
  // answered.
  Expected<std::optional<TokenKey>, std::string> lookup() const;
  Expected<void, std::string> store(const TokenKey& key) const;
  // Whether a session bus is there to ask, without starting one.
  static bool session_bus_available();
};

}  // namespace orvalin
