/*
 * Looks for the token key in the system keyring and in a key file, and makes a new one only when a
 * search under the lock finds neither a key nor an unreadable place. Both public methods share
 * that search, which lists keyring keys ahead of file keys and gathers the reasons why a place
 * could not be read. Creation tries a keyring that answered first and falls back to the file.
 */
#include "shell/services/system_key_store.hpp"

#include <sodium.h>

#include "core/data_file.hpp"
#include "core/log.hpp"
#include "shell/services/key_file_store.hpp"
#include "shell/services/secret_service_key_store.hpp"

namespace orvalin {

namespace {

constexpr const char* kTarget = "app_lib::shell::key_store";

void add_reason(std::optional<std::string>& into, const std::string& why) {
  // Reasons add up instead of replacing each other: "a" followed by "b" gives "a; b".
  into = into ? *into + "; " + why : why;
}

class SystemKeyStore final : public KeyStore {
 public:
  explicit SystemKeyStore(const DataDirs& dirs) : dirs_(dirs) {}

  KeySearch find_keys() override {
    KeySearch out;
    search(out);
    return out;
  }

  Expected<TokenKey, std::string> create_key() override {
    auto local = dirs_.local_dir();
    if (!local) return unexpected(local.error().display());
    // The lock file lives in this folder, so the folder has to exist before the lock can be taken.
    if (auto made = create_private_folders(*local); !made) return unexpected(made.error().display());
    auto lock = FileLock::acquire(*local / kTokenKeyLockName);
    if (!lock) return unexpected("impossibile creare la chiave: " + lock.error().display());

    // Another process may have made one while this one waited for the lock.
    KeySearch again;
    const auto reach = search(again);
    if (!again.keys.empty()) {
      TokenKey key = again.keys.front();
      // The key to return was copied out first, because this loop wipes the whole list, its first
      // entry included.
      for (auto& k : again.keys) sodium_memzero(k.data(), k.size());
      return key;
    }
    // Checked after the keys, so a key found in the file is used even while the keyring is
    // unavailable.
    if (again.unavailable) return unexpected("chiave non disponibile ora: " + *again.unavailable);

    if (reach == SecretServiceKeyStore::Reach::Answered) {
      auto made = keyring_.create_key();
      if (made) {
        log::info(kTarget, "chiave del token creata nel portachiavi di sistema");
        return made;
      }
      log::warn(kTarget, "portachiavi di sistema non utilizzabile (" + made.error() + "): si usa il file della chiave");
    }
    KeyFileStore file(*local / kTokenKeyFileName);
    auto made = file.create_key();
    if (made) log::info(kTarget, "chiave del token creata in " + file.file().string());
    return made;
  }

 private:
  // Returns the keyring's reach as well, since `out` alone cannot tell a keyring that answered
  // with no key from one that gave no answer.
  SecretServiceKeyStore::Reach search(KeySearch& out) {
    auto ring = keyring_.lookup();
    out.keys = std::move(ring.keys);
    if (ring.reach == SecretServiceKeyStore::Reach::Unavailable) {
      log::warn(kTarget, "portachiavi di sistema non disponibile ora (" + ring.why + ")");
      add_reason(out.unavailable, ring.why);
    }
    if (auto local = dirs_.local_dir()) {
      KeySearch in_file = KeyFileStore(*local / kTokenKeyFileName).find_keys();
      for (auto& k : in_file.keys) out.keys.push_back(k);
      if (in_file.unavailable) add_reason(out.unavailable, *in_file.unavailable);
      for (auto& k : in_file.keys) sodium_memzero(k.data(), k.size());
    } else {
      add_reason(out.unavailable, local.error().display());
    }
    return ring.reach;
  }

  const DataDirs& dirs_;
  SecretServiceKeyStore keyring_;
};

}  // namespace

std::shared_ptr<KeyStore> make_system_key_store(const DataDirs& dirs) { return std::make_shared<SystemKeyStore>(dirs); }

}  // namespace orvalin
