/*
 * Builds the real application on a platform without sound or browser and checks its start-up, its
 * commands and its use of the key store. Commands go through a helper that turns the callback
 * answer into a plain return value. Player tests put in their own engine before the first call,
 * while settings tests first point the data folder at a temporary one. Environment variables, the
 * audio adjustments and the token vault are shared by the whole process, so tests that redirect
 * the folder or set a key store put them back or detach them at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <variant>
#include <vector>

#include "answer_recorder.hpp"
#include "eventually.hpp"
#include "manual_audio_host.hpp"
#include "temp_dir.hpp"
#include "core/dispatch/arguments.hpp"
#include "app/application.hpp"
#include "core/dispatch/app_handle_cell.hpp"
#include "core/log.hpp"
#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "lyrics/lyrics_state.hpp"
#include "player/audio_adjustments.hpp"
#include "model/json/json.hpp"
#include "player/player_handle.hpp"
#include "library/library_state.hpp"

namespace orvalin {
namespace {

// Answers with a text and opens nothing, so no test can launch a browser.
struct NoOpener : UrlOpener {
  std::optional<std::string> open(const std::string&) override { return "no opener in tests"; }
};

// An output nobody pulls keeps the engine waiting for commands, as it does with a sound server.
Platform test_platform() {
  // The fields are filled by position, so their order here must follow the struct. Tests that need
  // a key store set key_store on the returned value before building the application.
  return Platform{std::make_shared<NoOpener>(), nullptr, nullptr, nullptr, std::make_shared<testing::ManualAudioHost>()};
}

// What the audio thread was sent, in words.
std::string describe(const PlayerCommand& c) {
  // Picks the wording at compile time from the type of the command held. Numbers go through
  // std::to_string, so a seek to -2.5 reads Seek -2.500000. A command type without a branch
  // becomes other and needs its own line before a test can tell it apart.
  return std::visit(
      [](const auto& m) -> std::string {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Play>) return "Play";
        else if constexpr (std::is_same_v<M, Pause>) return "Pause";
        else if constexpr (std::is_same_v<M, Seek>) return "Seek " + std::to_string(m.position_secs);
        else if constexpr (std::is_same_v<M, SetVolume>) return "SetVolume " + std::to_string(m.volume);
        else if constexpr (std::is_same_v<M, MoveQueueItem>)
          return "MoveQueueItem " + std::to_string(m.from) + " " + std::to_string(m.to);
        else if constexpr (std::is_same_v<M, ClearQueue>) return "ClearQueue";
        else if constexpr (std::is_same_v<M, SetSleepTimer>) return "SetSleepTimer " + std::to_string(m.minutes);
        else if constexpr (std::is_same_v<M, CancelSleepTimer>) return "CancelSleepTimer";
        else return "other";
      },
      c);
}

// An engine that records every command until the handle goes away.
struct RecordingEngine {
  // Guards the list, which the engine's thread fills while the test's thread reads it.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> received;

  // The returned function holds a bare pointer to this object, so no command may arrive once the
  // object is gone.
  EngineFn fn() {
    return [this](const AppHandle&, CommandReceiver& rx, std::shared_ptr<SharedPlayerState>) {
      // An empty result from receive ends the loop and with it the engine. The lock is taken only
      // after a command has come; held while waiting, it would block wait_for.
      while (auto c = rx.receive()) {
        std::lock_guard lock(m);
        received.push_back(describe(*c));
        cv.notify_all();
      }
    };
  }
  // Returns a copy of what has come even when the time runs out, so a failed comparison lists the
  // commands that did arrive.
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return received.size() >= n; });
    return received;
  }
};

// Waits for the answer, whichever thread gives it. Bad JSON, an unknown command and a timeout each
// come back as a failed Answer with its own text, so callers need a single comparison.
Answer call(Application& app, std::string name, std::string_view args = "{}") {
  // Shared with the callback because the answer may come after the wait has given up and this
  // function has returned.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  // Copied before name is moved into dispatch, since the not found text still needs it.
  const std::string command = name;
  auto parsed = json::parse_text(args);
  if (!parsed) return Answer{false, "<bad test JSON>"};
  // A false result means that no such command exists and no callback is to be waited for, so the
  // text is made here. The promise accepts one value; a second answer would throw.
  if (!app.dispatch(AppHandle(nullptr), std::move(name), std::move(*parsed),
                    [promise](Answer a) { promise->set_value(std::move(a)); })) {
    return Answer{false, reject::command_not_found(command)};
  }
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return Answer{false, "<no answer>"};
  return future.get();
}

// Points the data folders at a temporary folder for one test.
class DataHome {
 public:
  DataHome() {
    save("XDG_DATA_HOME", xdg_);
    // HOME is not changed here, but a test may unset it, so it is saved as well.
    save("HOME", home_);
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }
  // Runs before the members are destroyed, so the environment stops pointing at the temporary
  // folder while that folder's object still exists.
  ~DataHome() {
    restore("XDG_DATA_HOME", xdg_);
    restore("HOME", home_);
  }
  std::filesystem::path settings() const { return dir_ / "com.marnovik.app" / "settings.json"; }

 private:
  // Copies the text, because the pointer from getenv may not survive a later setenv. A variable
  // that is not set leaves the slot empty.
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  // An empty slot means the variable did not exist, so it is removed again. Setting it to an empty
  // text would not be the same state.
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) ::setenv(name, slot->c_str(), 1); else ::unsetenv(name);
  }
  // Must stay above dir_, which refers to the path inside it and is initialised in order of
  // declaration.
  testing::TempDir tmp_;
  const std::filesystem::path& dir_ = tmp_.path();
  std::optional<std::string> xdg_, home_;
};

TEST(AssemblyStartUp, RegistersAnEmptyLibraryAndBindsEveryBodyToItsRow) {
  Application app(test_platform());  // a body that does not fit its row throws here
  // The library is there from construction alone; setup_app has not been called.
  auto library = app.states().get<LibraryState>();
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->size(), 0u);
  EXPECT_TRUE(app.table().find("get_app_info")->body);
  EXPECT_TRUE(app.table().find("player_seek")->body);
}

TEST(AssemblyStartUp, SetUpHandsTheEngineClampedAdjustmentsAndLeavesTheFileAsItWas) {
  DataHome home;
  // Two values lie above 100 and one below, so the expected result is 250 to 100, 101 to 100 and
  // 40 unchanged.
  const std::string stored =
      R"({"audio":{"spazialita":250,"bassi":101,"chiarezza":40,"livello":false}})";
  // Written before set-up, which is when the adjustments are read.
  testing::write_file(home.settings(), stored);

  Application app(test_platform());
  ASSERT_TRUE(app.setup_app(AppHandle(nullptr)));
  EXPECT_EQ(AUDIO_ADJUSTMENTS.load(), (Regolazioni{100, 100, 40, false}));
  EXPECT_NE(app.states().get<PlayerHandle>(), nullptr);
  EXPECT_NE(app.states().get<LyricsState>(), nullptr);
  // The clamping must stay in memory: the file keeps its 250 and 101, character for character.
  EXPECT_EQ(testing::file_text(home.settings()), stored);
}

}  // namespace
}  // namespace orvalin

namespace orvalin {
namespace {

TEST(AssemblyCommands, PlayerSendsCarryTheirArgumentsUnchanged) {
  Application app(test_platform());
  RecordingEngine engine;
  // The recording engine goes in without setup_app, so this handle is the one the commands find.
  app.states().manage(std::make_shared<PlayerHandle>(AppHandle(nullptr), engine.fn()));
  struct Case {
    const char* command;
    const char* args;
    const char* sent;
  };
  // Values out of the usual range, such as a negative position or a volume of 7, must reach the
  // engine as given. The move lists to before from in its JSON and must still be sent as 3 and
  // then 1.
  const Case cases[] = {
      {"player_play", "{}", "Play"},
      {"player_pause", R"({"ignored":true})", "Pause"},
      {"player_seek", R"({"positionSecs":-2.5})", "Seek -2.500000"},
      {"player_set_volume", R"({"volume":7})", "SetVolume 7.000000"},
      {"player_move_queue_item", R"({"to":1,"from":3})", "MoveQueueItem 3 1"},
      {"player_clear_queue", "{}", "ClearQueue"},
      {"player_set_sleep_timer", R"({"minutes":0})", "SetSleepTimer 0"},
      {"player_cancel_sleep_timer", "{}", "CancelSleepTimer"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(call(app, c.command, c.args), (Answer{true, "null"})) << c.command;
    expected.push_back(c.sent);
  }
  // Rejected calls send nothing.
  EXPECT_FALSE(call(app, "player_seek", R"({"position_secs":1})").ok);
  EXPECT_FALSE(call(app, "player_set_sleep_timer", R"({"minutes":1.5})").ok);
  // This last Play marks the end. Eight commands were accepted above, so it must be the ninth
  // received; had a rejected seek been sent, it would stand in ninth place and the comparison
  // would fail.
  EXPECT_EQ(call(app, "player_play", "{}"), (Answer{true, "null"}));
  expected.push_back("Play");
  EXPECT_EQ(engine.wait_for(expected.size()), expected);
}

TEST(AssemblyCommands, WithTheEngineGoneSendsFailWhileSnapshotAndLevelStillAnswer) {
  Application app(test_platform());
  // This engine returns at once, which leaves a handle with nobody receiving.
  auto player = std::make_shared<PlayerHandle>(AppHandle(nullptr),
                                               [](const AppHandle&, CommandReceiver&, std::shared_ptr<SharedPlayerState>) {});
  app.states().manage(player);
  // The engine ends on its own time, so a first send may still succeed. Polling until one fails
  // keeps the checks below from depending on timing.
  testing::eventually([&] { return !player->send(Play{}).has_value(); });
  const Answer gone{false, "motore audio non raggiungibile"};
  EXPECT_EQ(call(app, "player_play"), gone);
  EXPECT_EQ(call(app, "player_seek", R"({"positionSecs":1})"), gone);
  // Snapshot and level come from state the handle still holds, so they answer with their starting
  // values: a default PlayerState and a level of zero.
  EXPECT_EQ(call(app, "player_get_snapshot"), (Answer{true, json::write_compact(PlayerState{})}));
  EXPECT_EQ(call(app, "player_audio_level"), (Answer{true, R"({"picco":0.0,"rms":0.0})"}));
}

TEST(AssemblyCommands, GetMusicFolderReadsTheSettingsFile) {
  DataHome home;
  Application app(test_platform());
  // There is no settings file yet, and that counts as no folder chosen, not as an error.
  EXPECT_EQ(call(app, "get_music_folder"), (Answer{true, "null"}));
  Settings s;
  s.music_folder = "/musica/qui";
  // Saved while the application is already running, so the next answer shows that the file is read
  // on each call and not kept from start-up.
  ASSERT_TRUE(save_settings(home.settings(), s).has_value());
  EXPECT_EQ(call(app, "get_music_folder"), (Answer{true, R"("/musica/qui")"}));

  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With both variables unset there is no data folder to resolve, so the command fails instead of
  // answering null. DataHome puts the variables back afterwards.
  EXPECT_EQ(call(app, "get_music_folder"), (Answer{false, AppError::shell("unknown path").display()}));
}

// Notes which threads ask the key store.
class TrackingKeyStore final : public KeyStore {
 public:
  // One fixed key for every search, so a token sealed by the first application can be opened after
  // the restart.
  TrackingKeyStore() { key_.fill(3); }
  KeySearch find_keys() override {
    note();
    return KeySearch{{key_}, std::nullopt};
  }
  Expected<TokenKey, std::string> create_key() override {
    note();
    return key_;
  }
  // Hands out a copy made under the lock, since a background task may add to the list while a test
  // looks through it.
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(m_);
    return threads_;
  }

 private:
  // Called first in both key store methods, so the asking thread is recorded whatever is returned.
  void note() {
    std::lock_guard lock(m_);
    threads_.push_back(std::this_thread::get_id());
  }
  std::mutex m_;
  std::vector<std::thread::id> threads_;
  TokenKey key_{};
};

// This test's thread stands for the window's: set-up, the inline commands and the window thread's
// settings changes never ask the key store, even with a sealed token stored; a task opening the
// token does.
TEST(AssemblyKeyStore, TheWindowThreadNeverTouchesTheKeyStore) {
  DataHome home;
  auto keys = std::make_shared<TrackingKeyStore>();
  Platform platform = test_platform();
  platform.key_store = keys;
  Application app(platform);
  // The sign-in runs on its own thread so that its key store calls are not counted against this
  // one. The join makes sure they are all recorded before the count below is taken.
  std::thread([&] {
    ASSERT_TRUE(update_settings(home.settings(), [](Settings& s) {
      s.auth_token = "tok-signed-in";
      s.music_folder = "/musica";
    }));
  }).join();
  // The baseline for the rest of the test; it must be above zero, or the later comparison would
  // prove nothing.
  const auto signed_in = keys->threads().size();
  ASSERT_GT(signed_in, 0u) << "the tracker sees the sign-in's task thread";
  const std::string sealed = *load_settings(home.settings()).value().auth_token;

  // Shares the key store with the first application, so the tracker goes on counting in the same
  // list.
  Application restarted(platform);  // a new process: nothing learnt from the store yet
  ASSERT_TRUE(restarted.setup_app(AppHandle(nullptr)));
  EXPECT_EQ(call(restarted, "get_music_folder"), (Answer{true, R"("/musica")"}));
  // These two changes run on this thread with a sealed token in the file. They leave the token
  // alone, so its sealed text has to be carried over unchanged, without the key.
  ASSERT_TRUE(update_settings(home.settings(), [](Settings& s) { s.server_url = "http://altro"; }));
  ASSERT_TRUE(update_settings(home.settings(), [](Settings& s) { s.audio.bassi = 40; }));
  EXPECT_EQ(load_settings(home.settings()).value().auth_token, sealed);
  EXPECT_EQ(keys->threads().size(), signed_in) << "nothing on the window thread asked the store";

  // Opening the token does need the key, so it is done on another thread, and the count must rise.
  std::thread([&] { EXPECT_EQ(open_auth_token(load_settings(home.settings()).value()), "tok-signed-in"); }).join();
  // Removing the token on this thread must not ask the store either; the loop below covers this
  // call too.
  ASSERT_TRUE(update_settings(home.settings(), [](Settings& s) { s.auth_token.reset(); }));
  const auto threads = keys->threads();
  EXPECT_GT(threads.size(), signed_in);
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
  // The vault outlives this test, so it is detached from the test's key store here.
  token_vault().use(nullptr);
}

// An older file's token in the clear is sealed soon after start by a task: the window thread's
// next save neither waits on the key store nor leaves the token in the clear for good.
TEST(AssemblyKeyStore, AClearTokenIsProtectedAfterStartWithoutTheWindowThreadAskingTheStore) {
  DataHome home;
  auto keys = std::make_shared<TrackingKeyStore>();
  Platform platform = test_platform();
  platform.key_store = keys;
  Settings clear;
  clear.active_source = "profile";
  clear.server_url = "http://vecchio";
  clear.auth_token = "tok-in-chiaro";
  std::filesystem::create_directories(home.settings().parent_path());
  // Written directly as JSON, not through the settings functions, so the token really stands in
  // the file in the clear.
  testing::write_file(home.settings(), json::write_indented(clear));

  Application app(platform);
  ASSERT_TRUE(app.setup_app(AppHandle(nullptr)));
  // May run before or after the background sealing. Either order has to end with the new address
  // and a sealed token.
  EXPECT_EQ(call(app, "set_server_url", R"({"url":"http://nuovo"})"), (Answer{true, "null"}));
  // The sealing happens in a task with no signal to wait for, so the file is read again until the
  // token is sealed.
  ASSERT_TRUE(testing::eventually([&] {
    const auto token = load_settings(home.settings()).value().auth_token;
    return token && TokenVault::is_sealed(*token);
  }));
  const Settings after = load_settings(home.settings()).value();
  // Shows that the sealing task did not write back the old address it may have read before this
  // change.
  EXPECT_EQ(after.server_url, "http://nuovo");
  EXPECT_EQ(testing::file_text(home.settings()).find("tok-in-chiaro"), std::string::npos);
  std::thread([&] { EXPECT_EQ(open_auth_token(after), "tok-in-chiaro"); }).join();
  const auto threads = keys->threads();
  // An empty list would let the loop below pass without checking anything.
  EXPECT_FALSE(threads.empty());
  for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id()) << "the window thread asked the key store";
  token_vault().use(nullptr);
}

TEST(AssemblyStartUp, SetUpTakesOtherUsersOffTheDataFolder) {
  DataHome home;
  const auto folder = home.settings().parent_path();
  // Makes the folder and a subfolder before set-up, then opens them to others with chmod, because
  // the modes given at creation depend on the umask.
  std::filesystem::create_directories(folder / "covers");
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / "covers").c_str(), 0775);
  Application app(test_platform());
  // Starts before setup_app so that the warnings given during set-up are caught.
  log::Capture capture;
  ASSERT_TRUE(app.setup_app(AppHandle(nullptr)));
  std::vector<std::string> warned;
  for (const auto& r : capture.of("app_lib::data")) warned.push_back(r.message);
  const std::string said = "cartella dei dati accessibile ad altri utenti: ora solo al proprietario, ";
  // Exactly two warnings are expected, the folder first and then covers, each ending in its path.
  EXPECT_EQ(warned, (std::vector<std::string>{said + folder.string(), said + (folder / "covers").string()}));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits that stat also reports, leaving only the permissions. The
  // folder goes from 0755 to 0700, and covers below from 0775 to 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "covers").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "made by the log sink, private from the start";
}

// The first set is accepted and a later one is refused with false. Comparing addresses shows that
// the stored handle was neither replaced nor moved, so a pointer taken from get stays good after a
// refused set.
TEST(AppHandleCell, KeepsTheFirstHandle) {
  AppHandleCell cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set(AppHandle(nullptr)));
  const AppHandle* first = cell.get();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(cell.set(AppHandle(nullptr)));
  EXPECT_EQ(cell.get(), first);
}

}  // namespace
}  // namespace orvalin
