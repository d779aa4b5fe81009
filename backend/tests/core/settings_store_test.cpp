/*
 * Checks how the settings record is read, changed and replaced on disk, and how its access token
 * is protected on the way. Loading gives the token as stored; open_auth_token opens it through the
 * process-wide vault, and saving seals a clear one. The fixture puts a key store held in memory
 * behind that vault, so a test can count key loads or swap in a store that fails. Other tests
 * break the file, use up the descriptors or run threads and processes against one path, to show
 * that no change or stored token is lost.
 */
#include "core/settings_store.hpp"

#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/data_file.hpp"
#include "core/log.hpp"
#include "core/token_vault.hpp"
#include "core_fakes.hpp"
#include "without_dac_override.hpp"
#include "model/json/json.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::MemoryKeyStore;
using testing::TempDir;
using testing::write_file;

class SettingsStore : public ::testing::Test {
 protected:
  // The vault is shared by the whole process, so TearDown has to take this test's store out again.
  void SetUp() override { token_vault().use(keys); }
  void TearDown() override { token_vault().use(nullptr); }

  // The token is in the clear here. A record read back holds it sealed, so it has to pass through
  // opened() before the two can be compared.
  Settings signed_in() const {
    Settings s;
    s.music_folder = "/music";
    s.active_source = "profile";
    s.server_url = "https://music.example";
    s.auth_token = "tok-3f9a-secret";
    s.profile_username = "anna";
    s.audio = Regolazioni{250, 10, 30, false};
    return s;
  }

  // The record as a server call sees it: the token opened.
  static Settings opened(Settings s) {
    // A token that cannot be opened turns into none, so a comparison with signed_in() then fails.
    if (s.auth_token) s.auth_token = open_auth_token(s);
    return s;
  }

  void expect_no_secret_logged(const log::Capture& capture, const std::string& secret) const {
    for (const auto& r : capture.records()) EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
  }

  TempDir tmp;
  fs::path path = tmp / "app/settings.json";
  std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
};

TEST_F(SettingsStore, NoFileNoFolderGivesFactorySilentlyAndTheFirstChangeCreatesBoth) {
  log::Capture capture;
  // Reading must not create anything. The folder appears only with the first change.
  EXPECT_EQ(load_settings(path).value(), Settings{});
  EXPECT_TRUE(capture.records().empty());
  EXPECT_FALSE(fs::exists(path.parent_path()));

  ASSERT_TRUE(update_settings(path, [](Settings& s) { s.server_url = "http://x"; }));
  // The exact text pins the key order, the indent and the factory audio values 35, 0, 25 and true,
  // on which later tests build.
  EXPECT_EQ(file_text(path),
            "{\n  \"music_folder\": null,\n  \"active_source\": \"\",\n  \"server_url\": \"http://x\",\n"
            "  \"auth_token\": null,\n  \"profile_username\": null,\n  \"audio\": {\n    \"spazialita\": 35,\n"
            "    \"bassi\": 0,\n    \"chiarezza\": 25,\n    \"livello\": true\n  },\n  \"sign_in_count\": 0\n}");
  EXPECT_EQ(keys->loads, 0) << "no token, so the key store is never asked";
  EXPECT_FALSE(fs::exists(settings_backup_path(path)));
}

// A broken file is logged on every read, falls back to the factory settings, and is kept aside
// (not lost) when the next change replaces it.
TEST_F(SettingsStore, BrokenFilesAreLoggedFallBackAndAreKeptAsideBeforeReplacing) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // up to the path
  };
  // In the third case column 89 is the brace that closes "audio": only there is it certain that
  // "bassi" is missing. One missing key rejects the whole file, so the valid server_url is not
  // kept either.
  const std::vector<Case> cases = {
      {"only a brace", "{",
       "settings.json non interpretabile (EOF while parsing an object at line 1 column 1): "
       "si riparte dalle impostazioni di fabbrica, "},
      {"not UTF-8", "{\"server_url\": \"caff\xe8\"}",
       "settings.json non leggibile (stream did not contain valid UTF-8): si riparte dalle impostazioni di fabbrica, "},
      {"audio lacks a key", "{\"server_url\": \"http://kept\", \"audio\": {\"spazialita\": 1, \"chiarezza\": 2, \"livello\": true}}",
       "settings.json non interpretabile (missing field `bassi` at line 1 column 89): "
       "si riparte dalle impostazioni di fabbrica, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The backup of the previous case would otherwise still be there and could hide that this case
    // wrote none.
    fs::remove(settings_backup_path(path));
    write_file(path, c.bytes);
    log::Capture capture;
    EXPECT_EQ(load_settings(path).value(), Settings{});
    EXPECT_EQ(load_settings(path).value(), Settings{});
    auto records = capture.of(kSettingsLogTarget);
    ASSERT_EQ(records.size(), 2u) << "one error per read";
    for (const auto& r : records) {
      EXPECT_EQ(r.level, log::Level::Error);
      EXPECT_EQ(r.message, c.message + path.string());
    }
    EXPECT_EQ(file_text(path), c.bytes) << "reading never changes the file";

    ASSERT_TRUE(update_settings(path, [](Settings& s) { s.server_url = "http://new"; }));
    // The change starts from the factory settings and not from parts of the broken file, so
    // server_url is the only difference.
    Settings expected;
    expected.server_url = "http://new";
    EXPECT_EQ(load_settings(path).value(), expected);
    EXPECT_EQ(file_text(settings_backup_path(path)), c.bytes);
  }
}

// Runs `body` with every descriptor the process may open in use.
template <class F>
void with_no_descriptor_left(F body) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // A low limit is used up quickly. Taking the minimum never raises the soft limit, so it cannot
  // exceed the hard one.
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  // Opens until the first failure, which means that no descriptor is left. O_CLOEXEC keeps them
  // out of any program started meanwhile.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  // The body should only collect results. Whatever needs a file, such as file_text, has to wait
  // until the descriptors are free again.
  body();
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
}

// Read as the factory settings, a file that is there would send every command the wrong way and
// be replaced by them at the next change.
TEST_F(SettingsStore, AFileThatIsThereButCannotBeReadFailsAndIsNeverReplaced) {
  ASSERT_TRUE(save_settings(path, signed_in()));
  const std::string before = file_text(path);
  struct Outcome {
    // Starts as a success, so ASSERT_FALSE(starved.read) also fails if with_no_descriptor_left
    // returned before running its body.
    AppResult<Settings> read = Settings{};
    AppResult<void> change;
  };
  const auto attempt = [&] {
    Outcome o;
    o.read = load_settings(path);
    o.change = update_settings(path, [](Settings& s) { s.server_url = "http://lost"; });
    return o;
  };

  Outcome starved;
  with_no_descriptor_left([&] { starved = attempt(); });
  ASSERT_FALSE(starved.read);
  // A shortage of descriptors says nothing about the content, so it is reported as an error,
  // unlike broken content, which gives the factory settings.
  EXPECT_EQ(starved.read.error().display(), "impossibile leggere le impostazioni: Too many open files (os error 24)");
  EXPECT_FALSE(starved.change);
  EXPECT_EQ(file_text(path), before);

  // A folder in place of the file is the second way to be present but unreadable, and this one
  // needs no limits.
  fs::remove(path);
  fs::create_directories(path);
  log::Capture capture;
  const Outcome folder = attempt();
  ASSERT_FALSE(folder.read);
  EXPECT_EQ(folder.read.error().display(), "impossibile leggere le impostazioni: Is a directory (os error 21)");
  ASSERT_FALSE(folder.change);
  // The change fails with the error of its own read, before anything is written.
  EXPECT_EQ(folder.change.error().display(), folder.read.error().display());
  EXPECT_TRUE(fs::is_directory(path));
  const auto records = capture.of(kSettingsLogTarget);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_EQ(records[0].message, "settings.json non leggibile (Is a directory (os error 21)): " + path.string());
}

TEST_F(SettingsStore, TheBackupHoldsTheLatestBrokenFileAndAGoodFileIsNotBackedUp) {
  write_file(path, "first broken");
  ASSERT_TRUE(save_settings(path, Settings{}));
  // This save replaces a sound file. If it made a backup too, the copy of the first broken file
  // would be overwritten.
  ASSERT_TRUE(save_settings(path, signed_in()));
  EXPECT_EQ(file_text(settings_backup_path(path)), "first broken");
  write_file(path, "second broken");
  // There is one backup place, so the newer broken file takes over from the older one.
  ASSERT_TRUE(save_settings(path, Settings{}));
  EXPECT_EQ(file_text(settings_backup_path(path)), "second broken");
}

TEST_F(SettingsStore, AFileWhoseBytesCannotBeReadIsLinkedAsideBeforeReplacing) {
  write_file(path, "secret bytes");
  fs::permissions(path, fs::perms::none);
  {
    // The save runs on this thread, which then reads by the permission bits also as root.
    testing::WithoutDacOverride no_override;
    // Makes sure that the file really is unreadable on this thread; otherwise the save would take
    // the ordinary path and prove nothing.
    ASSERT_FALSE(read_file_bytes(path)) << "the file could not be made unreadable here";
    ASSERT_TRUE(save_settings(path, Settings{}));
  }
  EXPECT_EQ(load_settings(path).value(), Settings{});
  // The backup is the old file itself under another name and still has its permission bits, all
  // cleared. The owner's read bit must be set before the bytes can be compared.
  fs::permissions(settings_backup_path(path), fs::perms::owner_read);
  EXPECT_EQ(file_text(settings_backup_path(path)), "secret bytes");
}

TEST_F(SettingsStore, ALeftoverTemporaryFileIsNeverReadAndIsReplaced) {
  // Such a file stays behind when a save is cut off before it is finished. Its content is valid on
  // purpose, so reading it by mistake would show up as a server_url.
  write_file(fs::path(path.string() + ".tmp"), "{\"server_url\": \"from the leftover\"}");
  EXPECT_EQ(load_settings(path).value(), Settings{});
  ASSERT_TRUE(save_settings(path, signed_in()));
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
  EXPECT_EQ(opened(load_settings(path).value()), signed_in());
}

TEST_F(SettingsStore, AFailedSaveKeepsTheOldFileAndReportsIo) {
  ASSERT_TRUE(save_settings(path, signed_in()));
  const std::string before = file_text(path);
  // Writing a file below the ".tmp" path turns that path into a folder, so the save cannot open
  // its temporary file.
  write_file(fs::path(path.string() + ".tmp") / "blocker", "");  // stops root as well
  auto saved = save_settings(path, Settings{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "io error: Is a directory (os error 21)");
  // The new text goes to the temporary file first, so a failure there leaves the settings file
  // untouched.
  EXPECT_EQ(file_text(path), before);
  EXPECT_EQ(opened(load_settings(path).value()), signed_in());
}

TEST_F(SettingsStore, TheTokenIsStoredSealedReadAsStoredAndOpenedOnlyOnRequest) {
  log::Capture capture;
  ASSERT_TRUE(save_settings(path, signed_in()));
  const std::string text = file_text(path);
  EXPECT_EQ(text.find("tok-3f9a-secret"), std::string::npos);
  EXPECT_NE(text.find("\"auth_token\": \"orvsb2:"), std::string::npos) << text;
  EXPECT_EQ(keys->loads, 1);

  const Settings read = load_settings(path).value();
  ASSERT_TRUE(read.auth_token);
  EXPECT_NE(text.find(*read.auth_token), std::string::npos) << "the record holds the stored text";
  // Only the token may differ between the record read and the one saved, so it is swapped back
  // before comparing the rest.
  Settings rest = read;
  rest.auth_token = signed_in().auth_token;
  EXPECT_EQ(rest, signed_in());
  EXPECT_EQ(open_auth_token(read), "tok-3f9a-secret");
  EXPECT_EQ(open_auth_token(Settings{}), std::nullopt);
  EXPECT_EQ(keys->loads, 1) << "the key is loaded once per process";

  // A sealed value handed back is written byte for byte, not sealed again.
  ASSERT_TRUE(save_settings(path, read));
  EXPECT_EQ(file_text(path), text);
  expect_no_secret_logged(capture, "tok-3f9a-secret");
}

TEST_F(SettingsStore, AClearTokenFromAnOlderFileIsSealedOnceATaskHasTheKey) {
  write_file(path, "{\"auth_token\": \"clear-token-77\", \"profile_username\": \"anna\"}");
  EXPECT_EQ(load_settings(path).value().auth_token, "clear-token-77");
  // The token is neither new nor sealed, and no key is in memory, so it stays in the clear for now
  // and the change does not wait for a keyring.
  ASSERT_TRUE(update_settings(path, [](Settings& s) { s.server_url = "http://x"; }));
  EXPECT_EQ(keys->loads, 0) << "a change that keeps the old token never asks the store";
  EXPECT_NE(file_text(path).find("clear-token-77"), std::string::npos);

  // Opening the token is the step that brings the key into memory. The next change finds it there
  // and seals the old token along the way.
  EXPECT_EQ(open_auth_token(load_settings(path).value()), "clear-token-77");
  ASSERT_TRUE(update_settings(path, [](Settings& s) { s.active_source = "profile"; }));
  EXPECT_EQ(file_text(path).find("clear-token-77"), std::string::npos);
  const Settings after = load_settings(path).value();
  EXPECT_EQ(open_auth_token(after), "clear-token-77");
  EXPECT_EQ(after.server_url, "http://x");
  EXPECT_EQ(after.profile_username, "anna");
}

TEST_F(SettingsStore, ANewSignInIsSealedAndALogoutClearsTheToken) {
  auto empty = std::make_shared<testing::EmptyKeyStore>();
  token_vault().use(empty);
  // The first run shows that there is a new token and no key yet. A change may therefore run twice
  // and should do no more than edit the record it is given.
  int runs = 0;
  ASSERT_TRUE(update_settings(path, [&](Settings& s) {
    ++runs;
    s.auth_token = "tok-new-sign-in";
    s.active_source = "profile";
  }));
  EXPECT_EQ(runs, 2) << "the change runs again once the key is at hand";
  EXPECT_EQ(empty->creations, 1);
  EXPECT_EQ(file_text(path).find("tok-new-sign-in"), std::string::npos);
  EXPECT_EQ(open_auth_token(load_settings(path).value()), "tok-new-sign-in");

  ASSERT_TRUE(update_settings(path, [](Settings& s) { s.auth_token.reset(); }));
  EXPECT_EQ(load_settings(path).value().auth_token, std::nullopt);
}

// A sealed token that cannot be opened now (a locked keyring, another user's key, damage) is never
// dropped: every save carries it byte for byte; only the callers that need it read it as no token.
TEST_F(SettingsStore, ASealedTokenThatCannotBeOpenedIsCarriedThroughEverySave) {
  ASSERT_TRUE(save_settings(path, signed_in()));
  const std::string under_other_key = file_text(path);
  const std::string sealed = *load_settings(path).value().auth_token;
  std::string damaged = under_other_key;
  // The prefix, the 8 characters of the key id and the colon take 16 characters, so offset 20 lies
  // inside the encoded part and the key id stays intact.
  damaged.replace(damaged.find(sealed) + 20, 4, "AAAA");

  struct Case {
    const char* name;
    std::string file;
    std::shared_ptr<KeyStore> keys;
  };
  // In the first and last case the value is sound and the key is wrong or out of reach. In the two
  // between, the key is right and the value is damaged.
  const std::vector<Case> cases = {
      {"another user's key", under_other_key, std::make_shared<MemoryKeyStore>(9)},
      {"damaged ciphertext", damaged, keys},
      {"not base64", "{\"server_url\": \"https://music.example\", \"auth_token\": \"orvsb2:0123abcd:%%%\"}", keys},
      {"key not available now", under_other_key, std::make_shared<testing::FailingKeyStore>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store also drops the keys in memory, so the outcome of one case cannot carry over to
    // the next.
    token_vault().use(c.keys);
    write_file(path, c.file);
    const std::string stored = *load_settings(path).value().auth_token;
    log::Capture capture;
    EXPECT_EQ(open_auth_token(load_settings(path).value()), std::nullopt);
    auto records = capture.of(kSettingsLogTarget);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    // Offset 16 is where the encoded part begins. For the value that is not base64 this leaves
    // just "%%%".
    EXPECT_EQ(records[0].message.find(stored.substr(16, 12)), std::string::npos) << "the stored value is not shown";
    expect_no_secret_logged(capture, "tok-3f9a-secret");

    // The change does not touch the token, so it succeeds even without a usable key.
    ASSERT_TRUE(update_settings(path, [](Settings& s) { s.server_url = "http://elsewhere"; }));
    EXPECT_EQ(load_settings(path).value().auth_token, stored) << "byte for byte";
    EXPECT_EQ(load_settings(path).value().server_url, "http://elsewhere");
  }
}

TEST_F(SettingsStore, ATokenThatCannotBeSealedFailsTheSaveAndNeverFallsBackToTheClear) {
  token_vault().use(std::make_shared<testing::FailingKeyStore>());
  write_file(path, "{\"server_url\": \"http://old\"}");
  auto saved = save_settings(path, signed_in());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(),
            "impossibile proteggere il token di accesso: chiave non disponibile ora: portachiavi bloccato");
  auto updated = update_settings(path, [](Settings& s) { s.auth_token = "tok-3f9a-secret"; });
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().display(), saved.error().display());
  // Both attempts fail before writing, so the file keeps even its original formatting.
  EXPECT_EQ(file_text(path), "{\"server_url\": \"http://old\"}");
  Settings no_token = signed_in();
  no_token.auth_token.reset();
  EXPECT_TRUE(save_settings(path, no_token)) << "without a token no key is needed";
}

TEST_F(SettingsStore, OverlappingChangesFromTwoThreadsAllSurvive) {
  constexpr std::uint32_t kRounds = 60;
  auto bump = [&](std::uint32_t Regolazioni::*field) {
    for (std::uint32_t i = 0; i < kRounds; ++i) {
      // The read, the increment and the write have to happen under one lock. Otherwise the two
      // threads could start from the same record and one increment would be lost.
      ASSERT_TRUE(update_settings(path, [&](Settings& s) { s.audio.*field += 1; }));
    }
  };
  std::thread a(bump, &Regolazioni::bassi);
  std::thread b(bump, &Regolazioni::chiarezza);
  a.join();
  b.join();
  const Settings s = load_settings(path).value();
  EXPECT_EQ(s.audio.bassi, kRounds);
  // chiarezza starts from the factory value 25 and ends at 85, while bassi starts from 0 and ends
  // at 60.
  EXPECT_EQ(s.audio.chiarezza, 25 + kRounds);
}

// The window and the headless runner on one data folder: two real processes change different keys
// in a loop while this one reads. No change is lost and no read sees a torn or mixed file.
TEST_F(SettingsStore, TwoProcessesChangingSettingsKeepEachOthersChanges) {
  constexpr std::uint32_t kRounds = 150;
  Settings start = signed_in();
  start.music_folder = "/music/" + std::string(64 * 1024, 'm');  // so that each write takes a while
  // Both counters start from 0, so each final value equals the number of changes that survived.
  start.audio = Regolazioni{0, 0, 0, true};
  ASSERT_TRUE(save_settings(path, start));
  const std::string sealed = *load_settings(path).value().auth_token;

  auto bump = [&](std::uint32_t Regolazioni::*field) {
    // field is a parameter of the outer lambda and gone by the time the process runs, so it is
    // copied. The result becomes the exit status: 1 at the first failed change.
    return [&, field]() {
      for (std::uint32_t i = 0; i < kRounds; ++i) {
        if (!update_settings(path, [&](Settings& s) { s.audio.*field += 1; })) return 1;
      }
      return 0;
    };
  };
  std::size_t reads = 0, bad = 0;
  // The first two functions run in processes of their own, while this process keeps reading and
  // counts each text that is missing or does not parse.
  auto status = testing::run_in_processes({bump(&Regolazioni::bassi), bump(&Regolazioni::chiarezza)}, [&] {
    auto text = read_text_file(path);
    ++reads;
    if (!text || !json::read_text<Settings>(*text)) ++bad;
  });
  EXPECT_EQ(status, (std::vector<int>{0, 0}));
  EXPECT_EQ(bad, 0u) << "of " << reads << " reads";
  const Settings end = load_settings(path).value();
  EXPECT_EQ(end.audio.bassi, kRounds);
  EXPECT_EQ(end.audio.chiarezza, kRounds);
  // The long folder and the sealed token pass through all 300 writes and must come out unchanged.
  EXPECT_EQ(end.music_folder, start.music_folder);
  EXPECT_EQ(end.auth_token, sealed);
}

TEST_F(SettingsStore, TheFolderTheFileItsLockAndItsBackupAreTheOwnersOnly) {
  testing::OpenUmask open_umask;
  write_file(path, "broken, and perhaps holding an old clear token");
  ::chmod(path.c_str(), 0644);
  ::chmod(path.parent_path().c_str(), 0700);
  // The broken file has just been given mode 0644. A backup that kept this mode would be readable
  // by other users, so it has to be narrowed to 0600.
  ASSERT_TRUE(update_settings(path, [](Settings& s) { s.server_url = "http://x"; }));
  EXPECT_EQ(testing::mode_of(path), 0600u);
  EXPECT_EQ(testing::mode_of(lock_sibling(path)), 0600u);
  EXPECT_EQ(testing::mode_of(settings_backup_path(path)), 0600u);

  TempDir fresh;
  // Even a change that does nothing writes the file, and it creates both missing folders, each of
  // them for the owner only.
  ASSERT_TRUE(update_settings(fresh / "data/com.marnovik.app/settings.json", [](Settings&) {}));
  EXPECT_EQ(testing::mode_of(fresh / "data"), 0700u);
  EXPECT_EQ(testing::mode_of(fresh / "data/com.marnovik.app"), 0700u);
  EXPECT_EQ(testing::mode_of(fresh / "data/com.marnovik.app/settings.json"), 0600u);
}

TEST_F(SettingsStore, UpdatePassesOnAnUnresolvedFolder) {
  // Stands for a system that cannot name its data folders. Without a path there is nothing to lock
  // or read, so the error comes back before the change is run.
  class NoDirs final : public DataDirs {
   public:
    AppResult<fs::path> roaming_dir() const override { return unexpected(AppError::shell("unknown path")); }
    AppResult<fs::path> local_dir() const override { return unexpected(AppError::shell("unknown path")); }
  };
  bool changed = false;
  auto result = update_settings(NoDirs{}, [&](Settings&) { changed = true; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "shell error: unknown path");
  EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace orvalin
