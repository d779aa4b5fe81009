#include "shell/services/key_file_store.hpp"

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/data_dirs.hpp"
#include "core/log.hpp"
#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "core_fakes.hpp"
#include "shell/services/system_key_store.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::mode_of;
using testing::OpenUmask;
using testing::TempDir;
using testing::write_file;

TEST(KeyFileStore, CreatesAnOwnerOnlyKeyOnceAndReadsItBack) {
  OpenUmask open_umask;
  TempDir tmp;
  const fs::path file = tmp / "app/token.key";
  KeyFileStore first(file);
  EXPECT_TRUE(first.find_keys().keys.empty());
  auto made = first.create_key();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(file), 32u);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1)
      << "no temporary file is left";

  auto again = KeyFileStore(file).find_keys();
  ASSERT_EQ(again.keys.size(), 1u);
  EXPECT_FALSE(again.unavailable);
  EXPECT_EQ(again.keys[0], *made);
  EXPECT_NE(*made, TokenKey{});
  EXPECT_EQ(*KeyFileStore(file).create_key(), *made) << "a key already linked in place wins";
}

// Whatever sits at the path and is not this user's private key file is refused at once (a FIFO
// is never waited on) and left as it is; the key is then "not available now", not "no key".
TEST(KeyFileStore, AnythingButAPrivateKeyFileOfThisUserIsRefusedAtOnce) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    std::string why;
  };
  auto private_file = [](std::size_t size) {
    return [size](const fs::path& f) {
      write_file(f, std::string(size, 'k'));
      ::chmod(f.c_str(), 0600);
    };
  };
  std::vector<Case> cases = {
      {"empty", private_file(0), "dimensione errata"},
      {"31 bytes", private_file(31), "dimensione errata"},
      {"33 bytes", private_file(33), "dimensione errata"},
      {"group-readable",
       [](const fs::path& f) {
         write_file(f, std::string(32, 'k'));
         ::chmod(f.c_str(), 0640);
       },
       "accessibile ad altri utenti"},
      {"world-readable",
       [](const fs::path& f) {
         write_file(f, std::string(32, 'k'));
         ::chmod(f.c_str(), 0604);
       },
       "accessibile ad altri utenti"},
      {"FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "non è un file regolare"},
      {"folder", [](const fs::path& f) { fs::create_directories(f); }, "non è un file regolare"},
      {"symbolic link",
       [](const fs::path& f) {
         write_file(f.string() + ".real", std::string(32, 'k'));
         ::chmod((f.string() + ".real").c_str(), 0600);
         fs::create_symlink(f.string() + ".real", f);
       },
       "collegamento simbolico"},
  };
  if (::geteuid() == 0) {
    cases.push_back({"another user's",
                     [](const fs::path& f) {
                       write_file(f, std::string(32, 'k'));
                       ::chmod(f.c_str(), 0600);
                       ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
                     },
                     "appartiene a un altro utente"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp / "token.key";
    c.arrange(file);
    const std::string before = fs::is_regular_file(file) ? file_text(file) : "";
    log::Capture capture;
    KeySearch found = KeyFileStore(file).find_keys();
    EXPECT_TRUE(found.keys.empty());
    const std::string expected = "file della chiave rifiutato (" + c.why + "): " + file.string();
    EXPECT_EQ(found.unavailable, expected);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].message, expected);
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(file_text(file), before);
    }
  }
}

class NoSessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override { token_vault().use(nullptr); }
  TempDir tmp;
  FolderDataDirs dirs{tmp / "app"};
  fs::path path = tmp / "app/settings.json";
};

// Without a session bus the system store keeps the key in the data folder; a new process (a new
// vault and store) opens the token saved by the last one.
TEST_F(NoSessionBus, TheKeyFileServesAcrossRuns) {
  Settings s;
  s.auth_token = "tok-run-one";
  token_vault().use(make_system_key_store(dirs));
  ASSERT_TRUE(save_settings(path, s));
  EXPECT_TRUE(fs::exists(tmp / "app" / kTokenKeyFileName));

  token_vault().use(make_system_key_store(dirs));
  EXPECT_EQ(open_auth_token(load_settings(path).value()), "tok-run-one");
}

// A token sealed under a key this session cannot reach (it lives in a keyring on a bus that is not
// there) is carried as it is, and no key is made for it.
TEST_F(NoSessionBus, ATokenUnderAnUnreachableKeyMakesNoKeyFileAndIsKept) {
  TokenVault elsewhere(std::make_shared<testing::MemoryKeyStore>(4));
  Settings s;
  s.auth_token = *elsewhere.seal("tok-in-keyring");
  s.server_url = "http://a";
  token_vault().use(std::make_shared<testing::MemoryKeyStore>(4));
  ASSERT_TRUE(save_settings(path, s));
  const std::string sealed = *load_settings(path).value().auth_token;

  token_vault().use(make_system_key_store(dirs));
  EXPECT_EQ(open_auth_token(load_settings(path).value()), std::nullopt);
  ASSERT_TRUE(update_settings(path, [](Settings& r) { r.server_url = "http://b"; }));
  EXPECT_EQ(load_settings(path).value().auth_token, sealed);
  EXPECT_FALSE(fs::exists(tmp / "app" / kTokenKeyFileName));
}

}  // namespace
}  // namespace orvalin
