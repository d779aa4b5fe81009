#pragma once
// Protects the account token at rest: a secretbox under one of the user's keys, written as
// "orvsb2:" + key id + ":" + base64(nonce || box), the key id naming the key that sealed it. The
// older "orvsb1:" + base64(nonce || box), which names no key, is still opened. A stored value
// without either prefix is a token in the clear.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/key_store.hpp"
#include "model/expected.hpp"
#include "model/records/settings.hpp"

namespace orvalin {

class TokenVault {
 public:
  using Clock = std::chrono::steady_clock;
  // After a search of the store that left something unavailable (or found no key for a value),
  // the store is not asked again for `retry_after`.
  explicit TokenVault(std::shared_ptr<KeyStore> store = {}, Clock::duration retry_after = std::chrono::seconds(30));

  // Replaces the key store; what was learnt from the old one is forgotten.
  void use(std::shared_ptr<KeyStore> store);

  // Seals with a key already in memory, never asking the store: the key named `prefer_id` when
  // it is known, else the store's first. Nullopt when no key is in memory yet.
  std::optional<std::string> seal_with_known_key(std::string_view token, std::optional<std::string_view> prefer_id = {});
  // Makes sure a key to seal with is in memory: one the store holds, or a new one when none
  // exists anywhere and nothing was unavailable. May block; task threads only.
  Expected<void, std::string> prepare_seal_key();
  // prepare_seal_key, then seal_with_known_key.
  Expected<std::string, std::string> seal(std::string_view token);
  // The token a stored value stands for: a sealed value opened, a clear one as it is. Fails (with
  // a text free of secrets) when the key is not available now, is nowhere, or the value is damaged.
  // May ask the store; task threads only.
  Expected<std::string, std::string> open(std::string_view stored);

  static bool is_sealed(std::string_view stored);
  // The key id a sealed value names; nullopt for a clear value or the older form.
  static std::optional<std::string> key_id_of(std::string_view stored);
  static std::string key_id(const TokenKey& key);

 private:
  struct Known {
    std::string id;
    TokenKey key;
  };
  // Asks the store unless a search ran within retry_after. Called without mutex_: a slow store
  // never holds up a caller that only needs what is in memory.
  void search();
  // Callers hold mutex_.
  const Known* find_locked(std::string_view id) const;
  void remember_locked(const TokenKey& key);

  // Guards the members; never held across a call to the store.
  std::mutex mutex_;
  // One search or creation at a time.
  std::mutex asking_;
  std::shared_ptr<KeyStore> store_;
  Clock::duration retry_after_;
  std::vector<Known> keys_;
  std::optional<std::string> unavailable_;
  std::optional<Clock::time_point> last_search_;
};

// The vault the settings store uses. Set-up hands it the platform's key store.
TokenVault& token_vault();

// The longest token that is kept or sent.
inline constexpr std::size_t kMaxTokenLength = 16384;

// Whether a token may be kept and put into "Authorization: Bearer …": 1 to kMaxTokenLength
// characters of visible ASCII (0x21–0x7E), so that no blank, line break or NUL can end the header
// early. An empty one is refused: a bare "Bearer " only ever earns 401s.
bool is_usable_token(std::string_view token);

// The clear token of the settings, or nullopt: none stored, or it cannot be opened now (logged as a
// warning that shows no secret), or it breaks is_usable_token (a hand-edited or older file). May ask the key store; only task threads call it.
std::optional<std::string> open_auth_token(const Settings& settings);

}  // namespace orvalin
