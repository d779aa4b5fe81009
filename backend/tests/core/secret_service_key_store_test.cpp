// Runs under a private session bus with an unlocked keyring (with_keyring.sh); skips otherwise.
#include "shell/services/secret_service_key_store.hpp"

#include <gtest/gtest.h>

#include "core/data_dirs.hpp"
#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "core_test_support.hpp"
#include "shell/services/system_key_store.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    auto answer = SecretServiceKeyStore().lookup();
    if (!answer) GTEST_SKIP() << "no Secret Service answers here (" << answer.error() << ")";
  }
};

TEST_F(SecretService, KeepsOneKeyForTheUser) {
  SecretServiceKeyStore store;
  auto made = store.load_or_create();
  ASSERT_TRUE(made) << made.error();
  auto again = SecretServiceKeyStore().load_or_create();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *made);
  auto found = store.lookup();
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, *made);
}

TEST_F(SecretService, TheSystemStorePrefersTheKeyringAndWritesNoKeyFile) {
  testing::TempDir tmp;
  FolderDataDirs dirs(tmp / "app");
  const fs::path path = tmp / "app/settings.json";
  Settings s;
  s.auth_token = "tok-keyring";
  token_vault().use(make_system_key_store(dirs));
  ASSERT_TRUE(save_settings(path, s));
  token_vault().use(make_system_key_store(dirs));
  EXPECT_EQ(load_settings(path).auth_token, "tok-keyring");
  EXPECT_FALSE(fs::exists(tmp / "app" / kTokenKeyFileName));
  token_vault().use(nullptr);
}

}  // namespace
}  // namespace orvalin
