/*
 * Keeps token keys as base64 text in the desktop's Secret Service, through libsecret's blocking
 * calls. Reading goes through lookup, which searches by purpose, decodes what it can and sorts it
 * oldest first; find_keys reduces that result to the keys and, where a key may be hidden, a
 * reason. create_key stores a fresh random key and then reads back, so its answer depends on what
 * the service holds. Nothing is cached between calls.
 */
#include "shell/services/secret_service_key_store.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include <libsecret/secret.h>
#include <sodium.h>

#include "core/token_vault.hpp"

namespace orvalin {

namespace {

// Searches give only the purpose, so they match the items of every key; the key id is written when
// storing and tells those items apart.
constexpr const char* kPurpose = "purpose";
constexpr const char* kPurposeValue = "auth_token";
constexpr const char* kKeyId = "key_id";

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.marnovik.app.TokenKey";
    // With no flags libsecret matches the schema name too, so items stored under another name
    // would not be found.
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {kPurpose, SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {kKeyId, SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Takes over the error and frees it, so the caller must not use its pointer afterwards; a null
// error gives the fallback text.
std::string take_message(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

// No Secret Service on the bus is a desktop without one; any other failure may hide a key.
SecretServiceKeyStore::Lookup failed_lookup(GError* error) {
  const bool absent = error && error->domain == G_DBUS_ERROR &&
                      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  SecretServiceKeyStore::Lookup out;
  out.reach = absent ? SecretServiceKeyStore::Reach::Absent : SecretServiceKeyStore::Reach::Unavailable;
  out.why = take_message(error, "Secret Service non raggiungibile");
  return out;
}

std::optional<TokenKey> decode_key(const char* text, std::size_t text_len) {
  TokenKey key{};
  std::size_t len = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(key.data(), key.size(), text, text_len, nullptr, &len, &end,
                                   sodium_base64_VARIANT_ORIGINAL);
  // Given an end pointer, sodium reports trailing characters only through it and still returns 0,
  // hence the third test; the length test catches text that decodes to too few bytes.
  if (rc != 0 || len != key.size() || end != text + text_len) {
    sodium_memzero(key.data(), key.size());
    return std::nullopt;
  }
  return key;
}

}  // namespace

bool SecretServiceKeyStore::session_bus_available() {
  // With neither, GIO would try to autolaunch a bus through X11, which is not a Secret Service.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // With the error code passed in, a path that cannot be examined counts as no bus instead of
  // throwing.
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

SecretServiceKeyStore::Lookup SecretServiceKeyStore::lookup() const {
  if (!session_bus_available()) return Lookup{Reach::Absent, {}, "nessun bus di sessione"};
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return failed_lookup(error);
  GHashTable* attributes = secret_attributes_build(key_schema(), kPurpose, kPurposeValue, nullptr);
  // SECRET_SEARCH_ALL without SECRET_SEARCH_UNLOCK: locked items are listed, never unlocked.
  GList* items = secret_service_search_sync(service, key_schema(), attributes,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                            nullptr, &error);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  // The error decides, not the list: a null list is also the normal answer when nothing matches.
  if (error) {
    g_list_free_full(items, g_object_unref);
    return failed_lookup(error);
  }

  std::vector<std::pair<guint64, TokenKey>> found;
  std::size_t locked = 0, unreadable = 0;
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) {
      ++locked;
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    std::optional<TokenKey> key;
    // An item whose secret was not loaded leaves key empty and is counted as unreadable below.
    if (value) {
      gsize len = 0;
      const gchar* text = secret_value_get(value, &len);
      key = decode_key(text, len);
      secret_value_unref(value);
    }
    if (!key) {
      ++unreadable;
      continue;
    }
    found.emplace_back(secret_item_get_created(item), *key);
    sodium_memzero(key->data(), key->size());
  }
  g_list_free_full(items, g_object_unref);

  // Keys created at 100, 90 and 90 come out as the two from 90, smaller bytes first, then the one
  // from 100.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // Created times have a resolution of seconds; the key bytes break a tie the same way everywhere.
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  Lookup out;
  out.reach = Reach::Answered;
  for (auto& [created, key] : found) {
    out.keys.push_back(key);
    sodium_memzero(key.data(), key.size());
  }
  // The readable keys stay in the result even when it turns Unavailable: two good items and a
  // locked one give two keys and a reason. Locked items take precedence over unreadable ones in
  // that reason.
  if (locked > 0) {
    out.reach = Reach::Unavailable;
    out.why = "portachiavi bloccato";
  } else if (unreadable > 0) {
    out.reach = Reach::Unavailable;
    out.why = "chiave nel portachiavi non valida";
  }
  return out;
}

Expected<void, std::string> SecretServiceKeyStore::store(const TokenKey& key) const {
  if (!session_bus_available()) return unexpected(std::string("nessun bus di sessione"));
  // The encoded length includes the closing zero: 32 bytes would need 44 characters plus one, 45.
  std::string text(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  const std::string id = TokenVault::key_id(key);
  GError* error = nullptr;
  // The key id among the attributes: an item of another key is never matched, so never replaced.
  const gboolean ok =
      secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Orvalin: chiave del token", text.c_str(),
                                 nullptr, &error, kPurpose, kPurposeValue, kKeyId, id.c_str(), nullptr);
  sodium_memzero(text.data(), text.size());
  if (!ok || error) return unexpected(take_message(error, "impossibile salvare la chiave nel portachiavi"));
  return {};
}

KeySearch SecretServiceKeyStore::find_keys() {
  Lookup found = lookup();
  KeySearch out;
  out.keys = std::move(found.keys);
  // Absent leaves unavailable unset, so a desktop without the service looks like one that holds no
  // key yet.
  if (found.reach == Reach::Unavailable) out.unavailable = std::move(found.why);
  return out;
}

Expected<TokenKey, std::string> SecretServiceKeyStore::create_key() {
  TokenKey key = random_token_key();
  auto stored = store(key);
  if (!stored) {
    sodium_memzero(key.data(), key.size());
    return unexpected(stored.error());
  }
  // Another process may have stored its own at the same moment: both take the oldest.
  Lookup again = lookup();
  // If the second lookup yields no key, the one just stored is answered.
  if (!again.keys.empty()) {
    sodium_memzero(key.data(), key.size());
    return again.keys.front();
  }
  return key;
}

}  // namespace orvalin
