/*
 * Seals and opens a token with libsodium's secretbox, keeping in memory the keys got from a key
 * store. Sealing first makes sure of a key, then encrypts under a known one; opening splits the
 * stored text, tries the known keys, and searches the store before a second try. asking_ spans a
 * call to the store and mutex_ guards the shared members, so lookups in memory don't wait for a
 * slow store; where both are held, asking_ is taken first.
 */
#include "core/token_vault.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <sodium.h>

#include "core/log.hpp"
#include "core/settings_store.hpp"

namespace orvalin {

namespace {

constexpr std::string_view kOlderPrefix = "orvsb1:";
constexpr std::string_view kPrefix = "orvsb2:";
// Must equal the length key_id produces, since split_sealed expects the second colon right after
// that many characters.
constexpr std::size_t kKeyIdLength = 8;

void ensure_sodium() {
  // Idempotent and thread-safe; a failure here means no random source, which the key
  // store and randombytes would then report themselves.
  static const int ready = sodium_init();
  (void)ready;
}

std::string to_base64(const std::vector<unsigned char>& bytes) {
  // The macro counts the terminating NUL: 42 bytes need 56 characters, so 57 here.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size() * 3 / 4 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // With an end pointer given, decoding stops at the first foreign character and still returns 0;
  // comparing end with the text's end is what rejects trailing rubbish.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The parts of a sealed value: the key id (empty for the older form) and the base64 box.
struct SealedParts {
  std::string_view id;
  std::string_view box;
};

std::optional<SealedParts> split_sealed(std::string_view stored) {
  if (starts_with(stored, kOlderPrefix)) return SealedParts{{}, stored.substr(kOlderPrefix.size())};
  if (!starts_with(stored, kPrefix)) return std::nullopt;
  const std::string_view rest = stored.substr(kPrefix.size());
  // A damaged value with the newer prefix yields empty parts, not nullopt: it still counts as
  // sealed, and open reports damage where it would otherwise hand out the raw text as a clear
  // token. The size test keeps the index in range.
  if (rest.size() <= kKeyIdLength || rest[kKeyIdLength] != ':') return SealedParts{{}, {}};
  return SealedParts{rest.substr(0, kKeyIdLength), rest.substr(kKeyIdLength + 1)};
}

// Layout is nonce, then MAC and ciphertext. The nonce is drawn afresh, so sealing the same token
// twice gives different texts.
std::string seal_under(const TokenKey& key, const std::string& id, std::string_view token) {
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + token.size());
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(token.data()), token.size(), sealed.data(), key.data());
  return std::string(kPrefix) + id + ":" + to_base64(sealed);
}

// Needs at least 40 bytes (24 of nonce, 16 of MAC), or the unsigned subtractions wrap; open checks
// this first. Nullopt covers both a wrong key and altered bytes.
std::optional<std::string> open_under(const TokenKey& key, const std::vector<unsigned char>& sealed) {
  const std::size_t box_len = sealed.size() - crypto_secretbox_NONCEBYTES;
  std::string token(box_len - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(token.data()),
                                 sealed.data() + crypto_secretbox_NONCEBYTES, box_len, sealed.data(),
                                 key.data()) != 0) {
    return std::nullopt;
  }
  return token;
}

}  // namespace

TokenKey random_token_key() {
  ensure_sodium();
  TokenKey key;
  crypto_secretbox_keygen(key.data());
  return key;
}

TokenVault::TokenVault(std::shared_ptr<KeyStore> store, Clock::duration retry_after)
    : store_(std::move(store)), retry_after_(retry_after) {
  ensure_sodium();
}

// Doesn't wait for a search in progress: that one holds its own reference to the old store and
// drops its result on seeing the change. Clearing last_search_ lets the new store be asked at
// once.
void TokenVault::use(std::shared_ptr<KeyStore> store) {
  std::lock_guard lock(mutex_);
  store_ = std::move(store);
  for (auto& k : keys_) sodium_memzero(k.key.data(), k.key.size());
  keys_.clear();
  unavailable_.reset();
  last_search_.reset();
}

bool TokenVault::is_sealed(std::string_view stored) { return split_sealed(stored).has_value(); }

std::optional<std::string> TokenVault::key_id_of(std::string_view stored) {
  auto parts = split_sealed(stored);
  if (!parts || parts->id.empty()) return std::nullopt;
  return std::string(parts->id);
}

std::string TokenVault::key_id(const TokenKey& key) {
  // A keyed hash of a fixed text: names the key without telling anything about it.
  static constexpr std::string_view kContext = "orvalin token key id";
  unsigned char digest[crypto_generichash_BYTES_MIN];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(kContext.data()), kContext.size(),
                     key.data(), key.size());
  // Bytes 0a 1b 2c 3d give "0a1b2c3d"; the zero padding keeps the id at eight characters. Another
  // text or format here would leave stored values naming keys that are no longer found.
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3]);
}

// The pointer goes into keys_, so it holds only under mutex_ and until keys_ next changes.
const TokenVault::Known* TokenVault::find_locked(std::string_view id) const {
  auto it = std::find_if(keys_.begin(), keys_.end(), [&](const Known& k) { return k.id == id; });
  return it == keys_.end() ? nullptr : &*it;
}

void TokenVault::remember_locked(const TokenKey& key) {
  std::string id = key_id(key);
  if (!find_locked(id)) keys_.push_back({std::move(id), key});
}

void TokenVault::search() {
  std::lock_guard asking(asking_);
  std::shared_ptr<KeyStore> store;
  const auto now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    // Also covers a search another thread made while this one waited.
    if (last_search_ && now - *last_search_ < retry_after_) return;
    // last_search_ stays unset, so a store given later is asked without delay; unavailable_ stops
    // prepare_seal_key before it reaches the null store.
    if (!store_) {
      unavailable_ = "nessun archivio della chiave";
      return;
    }
    store = store_;
  }
  KeySearch found = store->find_keys();
  std::lock_guard lock(mutex_);
  if (store == store_) {
    last_search_ = now;
    // Keys are added, not replaced: one known earlier stays usable even if this search missed it.
    for (const auto& key : found.keys) remember_locked(key);
    unavailable_ = std::move(found.unavailable);
  }
  for (auto& key : found.keys) sodium_memzero(key.data(), key.size());
}

std::optional<std::string> TokenVault::seal_with_known_key(std::string_view token, std::optional<std::string_view> prefer_id) {
  std::lock_guard lock(mutex_);
  if (keys_.empty()) return std::nullopt;
  const Known* key = prefer_id ? find_locked(*prefer_id) : nullptr;
  // The sealed text then carries this key's id, not the preferred one.
  if (!key) key = &keys_.front();
  return seal_under(key->key, key->id, token);
}

Expected<void, std::string> TokenVault::prepare_seal_key() {
  {
    std::lock_guard lock(mutex_);
    if (!keys_.empty()) return {};
  }
  // Must come before asking_ is taken below, as search locks that same non-recursive mutex.
  search();
  std::lock_guard asking(asking_);
  std::shared_ptr<KeyStore> store;
  {
    std::lock_guard lock(mutex_);
    // Looked at again under asking_, because another thread may have found or created a key
    // meanwhile; without this, two threads could each create one.
    if (!keys_.empty()) return {};
    // An unreachable place may hold the user's key, so no second key is made while one is
    // reported.
    if (unavailable_) return unexpected("chiave non disponibile ora: " + *unavailable_);
    store = store_;
  }
  auto made = store->create_key();
  if (!made) return unexpected(made.error());
  std::lock_guard lock(mutex_);
  if (store == store_) remember_locked(*made);
  sodium_memzero(made->data(), made->size());
  return {};
}

Expected<std::string, std::string> TokenVault::seal(std::string_view token) {
  if (auto ready = prepare_seal_key(); !ready) return unexpected(ready.error());
  auto sealed = seal_with_known_key(token);
  // Reached when the store was replaced during preparation, which succeeds without remembering the
  // new key.
  if (!sealed) return unexpected(std::string("nessuna chiave per proteggere il token"));
  return std::move(*sealed);
}

Expected<std::string, std::string> TokenVault::open(std::string_view stored) {
  auto parts = split_sealed(stored);
  if (!parts) return std::string(stored);
  auto sealed = from_base64(parts->box);
  if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return unexpected(std::string("valore protetto danneggiato"));
  }
  // The older form names no key: every key is tried.
  auto try_known = [&]() -> std::optional<Expected<std::string, std::string>> {
    std::lock_guard lock(mutex_);
    if (!parts->id.empty()) {
      const Known* key = find_locked(parts->id);
      if (!key) return std::nullopt;
      if (auto token = open_under(key->key, *sealed)) return std::move(*token);
      return unexpected(std::string("valore protetto danneggiato"));
    }
    for (const auto& key : keys_) {
      if (auto token = open_under(key.key, *sealed)) return std::move(*token);
    }
    return std::nullopt;
  };
  if (auto done = try_known()) return std::move(*done);
  search();
  if (auto done = try_known()) return std::move(*done);
  std::lock_guard lock(mutex_);
  if (unavailable_) return unexpected("chiave non disponibile ora: " + *unavailable_);
  return unexpected(std::string("chiave diversa o valore danneggiato"));
}

// Built on first use without a store; until use supplies one, sealing and opening sealed values
// fail as unavailable.
TokenVault& token_vault() {
  static TokenVault vault;
  return vault;
}

bool is_usable_token(std::string_view token) {
  return !token.empty() && token.size() <= kMaxTokenLength &&
         std::all_of(token.begin(), token.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

std::optional<std::string> open_auth_token(const Settings& settings) {
  if (!settings.auth_token) return std::nullopt;
  auto token = token_vault().open(*settings.auth_token);
  if (!token) {
    log::warn(kSettingsLogTarget,
              fmt::format("auth_token di settings.json non apribile ora ({}): si prosegue senza accesso", token.error()));
    return std::nullopt;
  }
  // Clear values pass through open unchanged, so this also checks those.
  if (!is_usable_token(*token)) {
    log::warn(kSettingsLogTarget, "auth_token di settings.json non valido: si prosegue senza accesso");
    return std::nullopt;
  }
  // A token still in the clear is sealed by the next save once a key is in memory.
  if (!TokenVault::is_sealed(*settings.auth_token)) (void)token_vault().prepare_seal_key();
  return std::move(*token);
}

}  // namespace orvalin
