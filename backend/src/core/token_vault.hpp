#pragma once
// Protects the account token at rest: a secretbox under the user's key, written as
// "orvsb1:" + base64(nonce || box). A stored value without that prefix is a token in the clear.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/key_store.hpp"
#include "model/expected.hpp"

namespace orvalin {

class TokenVault {
 public:
  explicit TokenVault(std::shared_ptr<KeyStore> store = {});

  // Replaces the key store; the key is loaded again on next use.
  void use(std::shared_ptr<KeyStore> store);

  // The stored form of a token. Fails (with a text free of secrets) when no key can be had.
  Expected<std::string, std::string> protect(std::string_view token);
  // The token a stored value stands for: a protected value opened, a clear one as it is.
  // Fails when a protected value cannot be opened (another key, damaged) or no key can be had.
  Expected<std::string, std::string> reveal(std::string_view stored);

  static bool is_protected(std::string_view stored);

 private:
  // Loads the key on first need; callers hold mutex_.
  Expected<TokenKey, std::string> key_locked();

  std::mutex mutex_;
  std::shared_ptr<KeyStore> store_;
  std::optional<TokenKey> key_;
};

// The vault the settings store uses. Set-up hands it the platform's key store.
TokenVault& token_vault();

}  // namespace orvalin
