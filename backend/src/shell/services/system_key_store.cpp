#include "shell/services/system_key_store.hpp"

#include "core/log.hpp"
#include "shell/services/key_file_store.hpp"
#include "shell/services/secret_service_key_store.hpp"

namespace orvalin {

namespace {

constexpr const char* kTarget = "app_lib::shell::key_store";

class SystemKeyStore final : public KeyStore {
 public:
  explicit SystemKeyStore(const DataDirs& dirs) : dirs_(dirs) {}

  Expected<TokenKey, std::string> load_or_create() override {
    auto local = dirs_.local_dir();
    if (!local) return unexpected(local.error().display());
    KeyFileStore file(*local / kTokenKeyFileName);

    auto in_keyring = keyring_.lookup();
    if (in_keyring && *in_keyring) return **in_keyring;
    if (auto in_file = file.load_existing(); !in_file || *in_file) {
      if (!in_file) return unexpected(in_file.error());
      return **in_file;
    }
    if (in_keyring) {
      auto made = keyring_.load_or_create();
      if (made) {
        log::info(kTarget, "chiave del token creata nel portachiavi di sistema");
        return made;
      }
      log::warn(kTarget, "portachiavi di sistema non utilizzabile (" + made.error() + "): si usa il file della chiave");
    }
    auto made = file.load_or_create();
    if (made) log::info(kTarget, "chiave del token creata in " + file.file().string());
    return made;
  }

 private:
  const DataDirs& dirs_;
  SecretServiceKeyStore keyring_;
};

}  // namespace

std::shared_ptr<KeyStore> make_system_key_store(const DataDirs& dirs) { return std::make_shared<SystemKeyStore>(dirs); }

}  // namespace orvalin
