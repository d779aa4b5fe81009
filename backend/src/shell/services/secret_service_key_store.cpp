#include "shell/services/secret_service_key_store.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <libsecret/secret.h>
#include <sodium.h>

namespace orvalin {

namespace {

constexpr const char* kPurpose = "purpose";
constexpr const char* kPurposeValue = "auth_token";

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.marnovik.app.TokenKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {kPurpose, SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

std::string take_message(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

}  // namespace

bool SecretServiceKeyStore::session_bus_available() {
  // With neither, GIO would try to autolaunch a bus through X11, which is not a Secret Service.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

Expected<std::optional<TokenKey>, std::string> SecretServiceKeyStore::lookup() const {
  if (!session_bus_available()) return unexpected(std::string("nessun bus di sessione"));
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(key_schema(), nullptr, &error, kPurpose, kPurposeValue, nullptr);
  if (error) {
    if (secret) secret_password_free(secret);
    return unexpected(take_message(error, "Secret Service non raggiungibile"));
  }
  if (!secret) return std::optional<TokenKey>{};

  TokenKey key{};
  std::size_t len = 0;
  const char* end = nullptr;
  const std::size_t text_len = std::char_traits<char>::length(secret);
  const int rc = sodium_base642bin(key.data(), key.size(), secret, text_len, nullptr, &len, &end,
                                   sodium_base64_VARIANT_ORIGINAL);
  const bool whole = rc == 0 && len == key.size() && end == secret + text_len;
  secret_password_free(secret);
  if (!whole) {
    sodium_memzero(key.data(), key.size());
    return unexpected(std::string("chiave nel portachiavi non valida"));
  }
  return std::optional<TokenKey>{key};
}

Expected<void, std::string> SecretServiceKeyStore::store(const TokenKey& key) const {
  if (!session_bus_available()) return unexpected(std::string("nessun bus di sessione"));
  std::string text(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Orvalin: chiave del token",
                                                 text.c_str(), nullptr, &error, kPurpose, kPurposeValue, nullptr);
  sodium_memzero(text.data(), text.size());
  if (!ok || error) return unexpected(take_message(error, "impossibile salvare la chiave nel portachiavi"));
  return {};
}

Expected<TokenKey, std::string> SecretServiceKeyStore::load_or_create() {
  auto found = lookup();
  if (!found) return unexpected(found.error());
  if (*found) return **found;
  TokenKey key = random_token_key();
  if (auto stored = store(key); !stored) {
    sodium_memzero(key.data(), key.size());
    return unexpected(stored.error());
  }
  return key;
}

}  // namespace orvalin
