#include "shell/services/key_file_store.hpp"

#include <cstdlib>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/data_dirs.hpp"
#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "core_test_support.hpp"
#include "shell/services/system_key_store.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::TempDir;
using testing::write_file;

TEST(KeyFileStore, CreatesAnOwnerOnlyKeyOnceAndReadsItBack) {
  TempDir tmp;
  const fs::path file = tmp / "app/token.key";
  KeyFileStore first(file);
  auto made = first.load_or_create();
  ASSERT_TRUE(made) << made.error();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1)
      << "no temporary file is left";

  auto again = KeyFileStore(file).load_or_create();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *made);
  EXPECT_NE(*made, TokenKey{});
}

TEST(KeyFileStore, AKeyFileOfTheWrongSizeIsAnErrorAndIsNotReplaced) {
  TempDir tmp;
  for (const std::string& bytes : {std::string(), std::string(31, 'k'), std::string(33, 'k')}) {
    write_file(tmp / "token.key", bytes);
    auto loaded = KeyFileStore(tmp / "token.key").load_or_create();
    ASSERT_FALSE(loaded) << bytes.size();
    EXPECT_EQ(loaded.error(), "file della chiave non valido: " + (tmp / "token.key").string());
    EXPECT_EQ(file_text(tmp / "token.key"), bytes);
  }
}

// Without a session bus the system store keeps the key in the data folder; a new process (a new
// vault and store) opens the token saved by the last one.
TEST(SystemKeyStore, WithoutASessionBusUsesTheKeyFileAcrossRuns) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  TempDir tmp;
  FolderDataDirs dirs(tmp / "app");
  const fs::path path = tmp / "app/settings.json";
  Settings s;
  s.auth_token = "tok-run-one";

  token_vault().use(make_system_key_store(dirs));
  ASSERT_TRUE(save_settings(path, s));
  EXPECT_TRUE(fs::exists(tmp / "app" / kTokenKeyFileName));

  token_vault().use(make_system_key_store(dirs));
  EXPECT_EQ(load_settings(path).auth_token, "tok-run-one");
  token_vault().use(nullptr);
}

}  // namespace
}  // namespace orvalin
