// The library loader and the library commands, against the loopback fake music server and a
// music folder of generated audio files.
#include "library/library_commands.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>

#include "tagged_files.hpp"
#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "core_fakes.hpp"
#include "fake_music_server.hpp"
#include "library/library_loader.hpp"
#include "net/profile_session.hpp"
#include "session_settings.hpp"
#include "short_idle_limit.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;
using fixture::make_audio_file;
using fixture::TagKind;
using fixture::TagValues;
using testing::FakeMusicServer;
using testing::ScriptedReply;
using namespace std::chrono_literals;

// Tests tell tracks apart by id and title; artist and duration are fixed filler.
TrackDto track(std::string id, std::string title) {
  TrackDto t;
  t.id = std::move(id);
  t.title = std::move(title);
  t.artist = "Artista";
  t.duration_secs = 180;
  return t;
}

// Keeps the order of the list, so comparing titles also checks how a load sorted its result.
std::vector<std::string> titles(const std::vector<TrackDto>& tracks) {
  std::vector<std::string> out;
  for (const auto& t : tracks) out.push_back(t.title);
  return out;
}

// Turns a result into text either way, so an unexpected success shows up as "<ok>" in a failed
// comparison instead of reading an error that is not there.
template <class T>
std::string failure(const AppResult<T>& r) {
  return r ? "<ok>" : r.error().display();
}

// Each test writes settings.json into dir, calls a command with dirs, and then looks at three
// things: the result, the requests the fake server logged, and what library holds. The active
// source in those settings decides whether a load goes to the server or to a folder.
class LibraryCommands : public ::testing::Test {
 protected:
  // The vault is reached through a free function and so outlives the fixture. Each test gets an
  // empty in-memory store, and TearDown takes it out again so that no token reaches the next test.
  void SetUp() override { token_vault().use(std::make_shared<testing::MemoryKeyStore>()); }
  void TearDown() override { token_vault().use(nullptr); }

  void store(const Settings& s) const { ASSERT_TRUE(save_settings(dir / "settings.json", s)); }
  // Passing nullopt gives the settings of a user who chose the profile source but is not signed
  // in.
  Settings profile(std::optional<std::string> token = "tok") const {
    return testing::session_settings("profile", server.base_url(), std::move(token));
  }
  // The header the server must see: whatever token the session hands to server calls.
  std::string bearer() const { return "Bearer " + (*profile_session(dirs))->token; }

  // A library from an earlier load, which a failed load must leave in place.
  void earlier_load() { library.fill({track("old", "Vecchio")}, fs::path("/earlier")); }
  // Size, id and folder are checked together, because a failed load could clear the map, add to it
  // or change just the folder. "/earlier" is merely a recorded value; nothing reads it from disk.
  void expect_earlier_library() const {
    EXPECT_EQ(library.size(), 1u);
    EXPECT_TRUE(library.lookup_library_track("old"));
    EXPECT_EQ(library.music_folder(), fs::path("/earlier"));
  }

  // dirs is built from dir, so dir has to be declared first.
  testing::TempDir dir;
  FolderDataDirs dirs{dir.path()};
  FakeMusicServer server;
  Runtime runtime;
  LibraryState library;
};

TEST_F(LibraryCommands, TheServersListIsReturnedInItsOrderAndTheLaterOfTwoIdsIsKept) {
  // Two records share the id "b", and one carries a field the track type does not need. The
  // returned list keeps all three records, while the library, keyed by id, ends with two.
  server.route("GET", "/api/library/tracks",
               ScriptedReply::json(R"([{"id":"b","title":"Primo","artist":"A","durationSecs":1},)"
                                   R"({"id":"a","title":"Secondo","artist":"A","durationSecs":2,"extra":true},)"
                                   R"({"id":"b","title":"Terzo","artist":"A","durationSecs":3}])"));
  store(profile());
  // Filled beforehand so that the test can see a successful load replace the old map and folder
  // rather than add to them.
  earlier_load();

  auto tracks = scan_library(dirs, runtime, library);
  ASSERT_TRUE(tracks) << failure(tracks);
  EXPECT_EQ(titles(*tracks), (std::vector<std::string>{"Primo", "Secondo", "Terzo"}));
  EXPECT_EQ(library.size(), 2u);
  EXPECT_EQ(library.lookup_library_track("b")->title, "Terzo");
  EXPECT_FALSE(library.lookup_library_track("old"));
  // A profile load records no folder, so no id leads to a local file until the next local load.
  EXPECT_EQ(library.music_folder(), std::nullopt);
  EXPECT_EQ(library.local_track_path("a"), std::nullopt);

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/api/library/tracks");
  EXPECT_EQ(log[0].header("authorization"), bearer());
}

TEST_F(LibraryCommands, AFailedProfileLoadLeavesTheEarlierLibrary) {
  const std::string invalid = "risposta del server non valida: error decoding response body";
  ScriptedReply cut = ScriptedReply::json(R"([{"id":"a","title":"T","artist":"A","durationSecs":1})");
  // The reply breaks off in the body, after a good status and head, so the failure is one of
  // transport and not of decoding, and has its own text.
  cut.cut_after_head = true;
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string text;  // a prefix when it ends in ": "
  };
  // The 500 row carries "[]", a valid list, to show that the status is judged before the body. The
  // 204 row is the opposite: the status is a success, but there is no list to decode.
  for (const Case& c : std::vector<Case>{
           {"402", ScriptedReply::status_only(402), "max_required"},
           {"500", ScriptedReply::json("[]", 500), "errore server: 500 Internal Server Error"},
           {"404", ScriptedReply::status_only(404), "errore server: 404 Not Found"},
           {"an object", ScriptedReply::json("{}"), invalid},
           {"a record without its title", ScriptedReply::json(R"([{"id":"a","artist":"A","durationSecs":1}])"), invalid},
           {"an empty 204", ScriptedReply::status_only(204), invalid},
           {"a body cut off", cut, "risposta del server non valida: request or response body error for url ("},
       }) {
    SCOPED_TRACE(c.what);
    server.route("GET", "/api/library/tracks", c.reply);
    // Settings and library are set again for each row, so one row's outcome cannot hide that of
    // the next.
    store(profile());
    earlier_load();
    const std::string got = failure(scan_library(dirs, runtime, library));
    // A text ending in "(" is compared as a prefix, because the request's address follows it and
    // the server's base address is known only at run time. The other rows must match in full.
    if (c.text.ends_with("(")) EXPECT_TRUE(got.starts_with(c.text)) << got;
    else EXPECT_EQ(got, c.text);
    expect_earlier_library();
  }
}

TEST_F(LibraryCommands, WithoutASessionOrAUsableAddressNothingIsLoaded) {
  // One fill serves the three failing calls below; the check at the end covers them together.
  earlier_load();
  store(profile(std::nullopt));
  EXPECT_EQ(failure(scan_library(dirs, runtime, library)), "non hai effettuato l'accesso al profilo");
  EXPECT_EQ(failure(refresh_library(dirs, runtime, library)), "non hai effettuato l'accesso al profilo");
  // Without a token both commands must stop before sending anything, refresh included, so not even
  // a rescan is requested.
  EXPECT_TRUE(server.requests().empty());

  Settings no_address = profile();
  // The token is present this time, so the call gets past the sign-in check and fails on the empty
  // address as a network error.
  no_address.server_url = "";
  store(no_address);
  const std::string got = failure(scan_library(dirs, runtime, library));
  EXPECT_TRUE(got.starts_with("errore di rete: ")) << got;
  expect_earlier_library();
}

TEST_F(LibraryCommands, RefreshAsksTheServerToRescanFirstAndStopsWhenItRefuses) {
  server.route("GET", "/api/library/tracks",
               ScriptedReply::json(R"([{"id":"a","title":"Uno","artist":"A","durationSecs":1}])"));
  store(profile());
  struct Case {
    ScriptedReply rescan;
    std::string text;
  };
  // Both refusals leave one POST each in the server's log, which the indexes further down count
  // on.
  for (const Case& c : std::vector<Case>{{ScriptedReply::json("{}", 500), "errore server: 500 Internal Server Error"},
                                         {ScriptedReply::status_only(402), "max_required"}}) {
    SCOPED_TRACE(c.text);
    server.route("POST", "/api/library/rescan", c.rescan);
    earlier_load();
    EXPECT_EQ(failure(refresh_library(dirs, runtime, library)), c.text);
    expect_earlier_library();
  }
  for (const auto& r : server.requests()) EXPECT_EQ(r.target, "/api/library/rescan") << "no list after a refusal";

  server.route("POST", "/api/library/rescan", ScriptedReply::status_only(204));
  auto tracks = refresh_library(dirs, runtime, library);
  ASSERT_TRUE(tracks) << failure(tracks);
  EXPECT_EQ(titles(*tracks), std::vector<std::string>{"Uno"});
  const auto log = server.requests();
  // Requests pile up over the whole test: two refused rescans at 0 and 1, then the accepted rescan
  // at 2 and the list at 3.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].method + " " + log[2].target, "POST /api/library/rescan");
  EXPECT_EQ(log[2].body, "");
  EXPECT_EQ(log[2].header("authorization"), bearer());
  EXPECT_EQ(log[3].method + " " + log[3].target, "GET /api/library/tracks");
}

// A rescan that takes 70 s, with the client's head limit of a minute at a hundredth: the library
// is reloaded once the server has walked it.
TEST_F(LibraryCommands, ARescanThatTakesLongerThanTheHeadLimitIsWaitedFor) {
  const testing::ShortHeadLimit head_limit(600ms);
  server.route("GET", "/api/library/tracks",
               ScriptedReply::json(R"([{"id":"a","title":"Uno","artist":"A","durationSecs":1}])"));
  ScriptedReply walked = ScriptedReply::status_only(204);
  // 700 ms is past the 600 ms limit set above, so the refresh would fail if the rescan were held
  // to that limit.
  walked.delay = 700ms;
  server.route("POST", "/api/library/rescan", walked);
  store(profile());
  auto tracks = refresh_library(dirs, runtime, library);
  ASSERT_TRUE(tracks) << failure(tracks);
  EXPECT_EQ(titles(*tracks), std::vector<std::string>{"Uno"});
}

TEST_F(LibraryCommands, DeviceSourceWithoutAUsableFolder) {
  testing::write_file(dir / "a-file", "x");
  struct Case {
    std::optional<std::string> folder;
    std::string text;
  };
  // The configured path is appended as it stands. An empty string therefore counts as a configured
  // folder that is gone, with nothing after the colon, and not as "no folder configured", which is
  // the answer to null.
  const std::string gone = "la cartella musica configurata non esiste piu': ";
  for (const Case& c : std::vector<Case>{{std::nullopt, "nessuna cartella musica configurata"},
                                         {"/non/esiste/piu", gone + "/non/esiste/piu"},
                                         {(dir / "a-file").string(), gone + (dir / "a-file").string()},
                                         {"", gone}}) {
    SCOPED_TRACE(c.text);
    Settings s = profile();  // signed in, but on the device source: the server is never asked
    s.active_source = "";
    // Covers null, a path that does not exist, a regular file and an empty string. Scan and
    // refresh must give the same text for each.
    s.music_folder = c.folder;
    store(s);
    earlier_load();
    EXPECT_EQ(failure(scan_library(dirs, runtime, library)), c.text);
    EXPECT_EQ(failure(refresh_library(dirs, runtime, library)), c.text);
    expect_earlier_library();
  }
  EXPECT_TRUE(server.requests().empty());
  // A load that stops at the folder check must not leave a scan cache behind.
  EXPECT_FALSE(fs::exists(dir / "scan_cache.json"));
}

TEST_F(LibraryCommands, ASettingsFileThatCannotBeReadIsNotAMissingFolder) {
  // A directory under the file's name makes reading it fail while the path still exists. Falling
  // back to default settings here would wrongly tell the user that no music folder is configured.
  fs::create_directories(dir / "settings.json");
  earlier_load();
  EXPECT_EQ(failure(scan_library(dirs, runtime, library)), "impossibile leggere le impostazioni: Is a directory (os error 21)");
  expect_earlier_library();
}

TEST_F(LibraryCommands, DeviceLoadScansTheFolderAndEveryIdLeadsToItsFile) {
  const fs::path music = dir / "musica";
  // Zeta is created first but expected second, so the result cannot simply follow the order of
  // creation. The second file sits in a folder with a space in its name, to check ids made of more
  // than a file name.
  make_audio_file(music / "z.mp3", {TagValues{TagKind::Id3v2, "Zeta", "Artista", "Album", "Rock", {}, {}}});
  make_audio_file(music / "sub dir" / "a.flac", {TagValues{TagKind::Xiph, "Alfa", "Artista", "", "", {}, {}}});
  Settings s = profile();
  s.active_source = "device";
  s.music_folder = music.string();
  store(s);
  earlier_load();

  auto scanned = scan_library(dirs, runtime, library);
  ASSERT_TRUE(scanned) << failure(scanned);
  EXPECT_EQ(titles(*scanned), (std::vector<std::string>{"Alfa", "Zeta"}));
  EXPECT_EQ(library.size(), 2u);
  EXPECT_FALSE(library.lookup_library_track("old"));
  EXPECT_EQ(library.music_folder(), music);
  // Each returned track must be found again by its id, equal in all compared fields, and lead to a
  // real file.
  for (const auto& t : *scanned) {
    const auto file = library.local_track_path(t.id);
    ASSERT_TRUE(file) << t.id;
    EXPECT_TRUE(fs::is_regular_file(*file)) << *file;
    EXPECT_EQ(library.lookup_library_track(t.id), t);
  }
  // The id is the path relative to the music folder; joining it to that folder gives the file
  // back.
  EXPECT_EQ(library.local_track_path("sub dir/a.flac"), music / "sub dir" / "a.flac");
  EXPECT_TRUE(fs::exists(dir / "scan_cache.json"));

  // On the device source a refresh is the same load, and no server is asked.
  auto refreshed = refresh_library(dirs, runtime, library);
  ASSERT_TRUE(refreshed) << failure(refreshed);
  // By now the first scan has left its cache, and the second load must still give an equal list.
  EXPECT_EQ(*refreshed, *scanned);
  EXPECT_TRUE(server.requests().empty());
}

// Two data folders share one LibraryState: one on the device source, one on the profile source,
// so a device load and a profile load can run at once.
class OverlappingLoads : public LibraryCommands {
 protected:
  void SetUp() override {
    // The base SetUp has to be called explicitly, since this override replaces it and the token
    // vault would otherwise not be set.
    LibraryCommands::SetUp();
    make_audio_file(music / "uno.mp3", {TagValues{TagKind::Id3v2, "Uno", "Artista", "", "", {}, {}}});
    // The source is left at its default, which makes this data folder load from the device; the
    // inherited one gets the profile settings.
    Settings d;
    d.music_folder = music.string();
    ASSERT_TRUE(save_settings(device_dir / "settings.json", d));
    store(profile());
  }
  // The folder and the map of one and the same load, whichever it was.
  void expect_one_loads_pair() const {
    // The recorded folder tells which load won, as a profile load records none. A folder beside
    // the "srv" track, or no folder beside "uno.mp3", would be a mix of two loads. Call this once
    // both loads are over, or the separate reads could straddle a change.
    if (library.music_folder()) {
      EXPECT_EQ(library.music_folder(), music);
      EXPECT_TRUE(library.lookup_library_track("uno.mp3"));
      EXPECT_EQ(library.size(), 1u);
    } else {
      EXPECT_TRUE(library.lookup_library_track("srv"));
      EXPECT_EQ(library.size(), 1u);
    }
  }
  // Both loads go into the same library and runtime; just the data folder differs, and with it the
  // source.
  AppResult<std::vector<TrackDto>> device_load() { return load_library(device_dirs, runtime, library); }
  AppResult<std::vector<TrackDto>> profile_load() { return load_library(dirs, runtime, library); }

  fs::path music = dir / "musica";
  testing::TempDir device_dir;
  FolderDataDirs device_dirs{device_dir.path()};
  const std::string list = R"([{"id":"srv","title":"Dal server","artist":"A","durationSecs":1}])";
};

TEST_F(OverlappingLoads, ADeviceLoadAndAProfileLoadAlwaysLeaveTheFolderAndMapOfOneLoad) {
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    ScriptedReply reply = ScriptedReply::json(list);
    // Delays run from 0 to 55 ms in steps of 5.
    reply.delay = std::chrono::milliseconds(round * 5);  // the two finish in either order
    server.route("GET", "/api/library/tracks", reply);
    std::thread device([&] { EXPECT_TRUE(device_load()); });
    std::thread server_side([&] { EXPECT_TRUE(profile_load()); });
    device.join();
    server_side.join();
    // Which load wins is left open here; the pair just has to come from one of them.
    expect_one_loads_pair();
  }
}

TEST_F(OverlappingLoads, ADeviceLoadNeverWaitsForAHungProfileLoadAndTheLaterOneIsLeft) {
  struct Row {
    const char* what;
    ScriptedReply late;  // what the server finally answers the first load
  };
  const Row rows[] = {{"the list", ScriptedReply::json(list)}, {"a failure", ScriptedReply::status_only(500)}};
  for (Row row : rows) {
    SCOPED_TRACE(row.what);
    // The server keeps this reply back until release_held, so the profile load hangs for as long
    // as the test needs.
    row.late.hold = true;
    server.route("GET", "/api/library/tracks", row.late);
    auto first = std::async(std::launch::async, [&] { return profile_load(); });
    // Waiting until the request has reached the server settles which load is the earlier one.
    // Without it the device load might start first and the expectations below would be reversed.
    ASSERT_TRUE(server.wait_for_held(1));
    // Started while the profile load waits on the server: its scan of one file is over long
    // before the server answers.
    auto second = std::async(std::launch::async, [&] { return device_load(); });
    // The reply is still held at this point, so a device load that waited for the profile load
    // would time out here.
    ASSERT_EQ(second.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    ASSERT_TRUE(second.get());
    // Must come before first.get(), which would otherwise wait for a reply that is still held.
    server.release_held();
    // The earlier load, over after the later one, leaves the later one in place and answers it.
    const auto late = first.get();
    // In the "a failure" row the server answers 500, yet the overtaken load still succeeds: its
    // own outcome no longer counts, and it returns the device load's list.
    ASSERT_TRUE(late) << late.error().display();
    EXPECT_EQ(titles(*late), std::vector<std::string>{"Uno"});
    EXPECT_EQ(library.music_folder(), music);
    expect_one_loads_pair();
  }
}

// Answers each folder dialog from a script; an empty script cancels.
struct ScriptedDialogs final : Dialogs {
  // An answer can be a path, an error held inside ChosenPath, or null for a dialog closed without
  // a choice.
  std::deque<std::optional<ChosenPath>> answers;
  int asked = 0;
  std::optional<ChosenPath> pick_folder() override {
    // Counted before the script is looked at, so cancelled dialogs count too.
    ++asked;
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<ChosenPath> pick_file(const FileFilter&) override { return std::nullopt; }
  std::optional<std::vector<ChosenPath>> pick_files(const FileFilter&) override { return std::nullopt; }
};

TEST_F(LibraryCommands, TheChosenFolderIsStoredAndTakesEffectAtTheNextLoad) {
  ScriptedDialogs dialogs;
  // Cancelled: null, and settings.json is not even created.
  EXPECT_EQ(*set_music_folder(dirs, dialogs), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "settings.json"));

  Settings s;
  // Two unrelated settings are given values so that a rewrite of settings.json that dropped other
  // fields would be noticed.
  s.server_url = "http://server";
  s.audio.bassi = 30;
  store(s);
  earlier_load();
  // The folder does not exist, and it is stored all the same: whether it can be used is found out
  // by the next load.
  dialogs.answers.push_back(ChosenPath(fs::path("/musica/nuova cartella")));
  EXPECT_EQ(*set_music_folder(dirs, dialogs), "/musica/nuova cartella");
  Settings after = load_settings(dir / "settings.json").value();
  EXPECT_EQ(after.music_folder, "/musica/nuova cartella");
  EXPECT_EQ(after.server_url, "http://server");
  EXPECT_EQ(after.audio.bassi, 30u);
  // Choosing a folder changes the settings alone; the loaded tracks and their folder stay until a
  // load replaces them.
  expect_earlier_library();

  // A name that is not UTF-8 is stored as text.
  dialogs.answers.push_back(ChosenPath(fs::path("/musica/\xff-vecchia")));
  // The single byte 0xFF is not valid UTF-8 and becomes the replacement character U+FFFD, while
  // the rest of the name is kept.
  EXPECT_EQ(*set_music_folder(dirs, dialogs), "/musica/\uFFFD-vecchia");

  const std::string before = testing::file_text(dir / "settings.json");
  dialogs.answers.push_back(ChosenPath(unexpected(std::string("non è un percorso locale"))));
  EXPECT_EQ(failure(set_music_folder(dirs, dialogs)), "non è un percorso locale");
  EXPECT_EQ(*set_music_folder(dirs, dialogs), std::nullopt);
  // Neither the error nor the cancelled dialog before this line may write the file, so its text
  // must be the same byte for byte.
  EXPECT_EQ(testing::file_text(dir / "settings.json"), before);
  // Five calls, one dialog each: cancelled, a folder, the name that is not UTF-8, the error, and
  // cancelled again with the script used up.
  EXPECT_EQ(dialogs.asked, 5);
}

}  // namespace
}  // namespace orvalin
