#include "core/token_vault.hpp"

#include <vector>

#include <sodium.h>

namespace orvalin {

namespace {

constexpr std::string_view kPrefix = "orvsb1:";

void ensure_sodium() {
  // Idempotent and thread-safe; a failure here means no random source, which the key
  // store and randombytes would then report themselves.
  static const int ready = sodium_init();
  (void)ready;
}

std::string to_base64(const std::vector<unsigned char>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size() * 3 / 4 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace

TokenKey random_token_key() {
  ensure_sodium();
  TokenKey key;
  crypto_secretbox_keygen(key.data());
  return key;
}

TokenVault::TokenVault(std::shared_ptr<KeyStore> store) : store_(std::move(store)) { ensure_sodium(); }

void TokenVault::use(std::shared_ptr<KeyStore> store) {
  std::lock_guard lock(mutex_);
  store_ = std::move(store);
  if (key_) sodium_memzero(key_->data(), key_->size());
  key_.reset();
}

bool TokenVault::is_protected(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

Expected<TokenKey, std::string> TokenVault::key_locked() {
  if (key_) return *key_;
  if (!store_) return unexpected(std::string("nessun archivio della chiave"));
  auto loaded = store_->load_or_create();
  if (loaded) key_ = *loaded;
  return loaded;
}

Expected<std::string, std::string> TokenVault::protect(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto key = key_locked();
  if (!key) return unexpected(key.error());
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + token.size());
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(token.data()), token.size(), sealed.data(),
                        key->data());
  sodium_memzero(key->data(), key->size());
  return std::string(kPrefix) + to_base64(sealed);
}

Expected<std::string, std::string> TokenVault::reveal(std::string_view stored) {
  if (!is_protected(stored)) return std::string(stored);
  auto sealed = from_base64(stored.substr(kPrefix.size()));
  if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return unexpected(std::string("valore protetto danneggiato"));
  }
  std::lock_guard lock(mutex_);
  auto key = key_locked();
  if (!key) return unexpected(key.error());
  const std::size_t box_len = sealed->size() - crypto_secretbox_NONCEBYTES;
  std::string token(box_len - crypto_secretbox_MACBYTES, '\0');
  const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(token.data()),
                                            sealed->data() + crypto_secretbox_NONCEBYTES, box_len,
                                            sealed->data(), key->data());
  sodium_memzero(key->data(), key->size());
  if (rc != 0) return unexpected(std::string("chiave diversa o valore danneggiato"));
  return token;
}

TokenVault& token_vault() {
  static TokenVault vault;
  return vault;
}

}  // namespace orvalin
