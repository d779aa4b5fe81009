// The player commands over a recording audio thread, the library state, a data folder of their
// own and the loopback fake music server.
#include "player/player_commands.hpp"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/offline_file.hpp"
#include "core/runtime/runtime.hpp"
#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "eventually.hpp"
#include "fake_music_server.hpp"
#include "player/audio_adjustments.hpp"
#include "recording_event_sink.hpp"
#include "temp_dir.hpp"
#include "core_fakes.hpp"

namespace orvalin {
namespace {

using namespace std::chrono_literals;
using testing::FakeMusicServer;
using testing::ScriptedReply;

using testing::eventually;

// An audio thread that keeps what it is sent and lets the test set the shared state.
struct RecordingEngine {
  std::mutex m;
  std::condition_variable cv;
  std::vector<PlayerCommand> received;
  std::shared_ptr<SharedPlayerState> shared;
  bool ended = false;

  EngineFn fn() {
    return [this](const AppHandle&, CommandReceiver& rx, std::shared_ptr<SharedPlayerState> state) {
      {
        std::lock_guard lock(m);
        shared = std::move(state);
      }
      cv.notify_all();
      while (auto c = rx.receive()) {
        std::lock_guard lock(m);
        received.push_back(std::move(*c));
        cv.notify_all();
      }
      std::lock_guard lock(m);
      ended = true;
      cv.notify_all();
    };
  }
  // The audio thread is detached, as in the program, and may start only after a short test has
  // closed its channel: it must be done with this object before the object goes.
  void await_end() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ended; });
  }
  // Everything sent so far, once a closing Play has arrived after it.
  std::vector<PlayerCommand> all(const PlayerHandle& player) {
    EXPECT_TRUE(player.send(Play{}));
    std::unique_lock lock(m);
    cv.wait_for(lock, 20s, [&] { return !received.empty() && std::holds_alternative<Play>(received.back()); });
    auto out = std::exchange(received, {});
    if (!out.empty()) out.pop_back();
    return out;
  }
  void set_state(PlayerState s) {
    std::unique_lock lock(m);
    cv.wait_for(lock, 20s, [&] { return shared != nullptr; });
    std::lock_guard state_lock(shared->mutex);
    shared->state = std::move(s);
  }
};

std::vector<std::string> ids_of(const std::vector<QueueItem>& items) {
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i.id);
  return ids;
}

TrackDto track(const std::string& id) {
  TrackDto t;
  t.id = id;
  t.title = "Titolo " + id;
  t.artist = "Artista " + id;
  t.album = "Album";
  t.cover = "/covers/" + id + ".jpg";
  t.duration_secs = 2.5;
  return t;
}

class PlayerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    token_vault().use(std::make_shared<testing::MemoryKeyStore>());
    env.dirs = &dirs;
    env.downloads = downloads.get();
    env.spawn = [this](Task t) { runtime.spawn(std::move(t)); };
    OFFLINE_QUEUE_ENABLED = false;
  }
  void TearDown() override { token_vault().use(nullptr); }

  void store(const std::string& source, std::optional<std::string> token = std::string("tok")) {
    ASSERT_TRUE(update_settings(dir / "settings.json", [&](Settings& s) {
      s.active_source = source;
      s.server_url = server.base_url();
      s.auth_token = token;
    }));
  }
  void fill(std::vector<std::string> ids, std::optional<std::filesystem::path> folder = std::filesystem::path("/musica")) {
    std::vector<TrackDto> tracks;
    for (const auto& id : ids) tracks.push_back(track(id));
    library.fill(tracks, std::move(folder));
  }
  void serve(const std::string& id, bool hold = false) {
    ScriptedReply r = ScriptedReply::json("ID3 " + id);
    r.content_type = "audio/mpeg";
    r.hold = hold;
    server.route("GET", "/api/library/stream/" + id, r);
  }
  std::vector<std::string> requested() const {
    std::vector<std::string> targets;
    for (const auto& r : server.requests()) targets.push_back(r.target.substr(r.target.rfind('/') + 1));
    return targets;
  }
  QueueItem remote(const std::string& id) const {
    QueueItem i;
    i.id = id;
    i.path = offline_track_path(folder, id);
    i.remote = true;
    return i;
  }
  AppResult<void> play(std::vector<std::string> ids, std::uint64_t start = 0, bool shuffle = false) {
    return player_play_tracks(env, player, library, ids, start, shuffle);
  }
  std::vector<std::string> cached() {
    for (auto& e : events->take()) cached_.push_back(e.payload);
    return cached_;
  }

  testing::TempDir dir;
  std::filesystem::path folder = dir / "profile_audio";
  FolderDataDirs dirs{dir.path()};
  FakeMusicServer server;
  std::shared_ptr<testing::RecordingEventSink> events = std::make_shared<testing::RecordingEventSink>();
  AppHandle handle{events};
  std::unique_ptr<DownloadService> downloads =
      std::make_unique<DownloadService>(DownloadService::Runner{}, [this] { return &handle; });
  LibraryState library;
  RecordingEngine engine;
  // Destroyed after the player, whose end closes the channel, and before the engine.
  struct AwaitEngineEnd {
    RecordingEngine& engine;
    ~AwaitEngineEnd() { engine.await_end(); }
  } await_engine_end{engine};
  PlayerHandle player{AppHandle(nullptr), engine.fn()};
  Runtime runtime;  // last: its tasks end before what they use goes
  PlayerCommandEnv env;
  std::vector<std::string> cached_;
};

TEST_F(PlayerCommandsTest, IdsBecomeItemsOfTheLibraryAndNeverNameAFileOutsideTheMusicFolder) {
  fill({"a.mp3", "sub/b.flac", "../x", "/etc/passwd", "s/1"});
  auto items = resolve_queue_items(dirs, {"a.mp3", "ignoto", "sub/b.flac", "a.mp3", "../x", "/etc/passwd"}, library);
  ASSERT_TRUE(items);
  EXPECT_EQ(ids_of(*items), (std::vector<std::string>{"a.mp3", "sub/b.flac", "a.mp3"}));
  const QueueItem& b = (*items)[1];
  EXPECT_EQ(b.path, std::filesystem::path("/musica/sub/b.flac"));
  EXPECT_EQ(b.title, "Titolo sub/b.flac");
  EXPECT_EQ(b.artist, "Artista sub/b.flac");
  EXPECT_EQ(b.cover, "/covers/sub/b.flac.jpg");
  EXPECT_EQ(b.duration_secs, 2.5);
  EXPECT_FALSE(b.manual);
  EXPECT_FALSE(b.remote);

  store("profile");
  items = resolve_queue_items(dirs, {"s/1", "a.mp3"}, library);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].path, folder / "s_1.mp3");
  EXPECT_TRUE((*items)[0].remote);
  EXPECT_EQ((*items)[1].path, folder / "a_mp3.mp3");

  store("device");
  fill({"a.mp3"}, std::nullopt);  // loaded from the server: no folder to play from
  EXPECT_TRUE(resolve_queue_items(dirs, {"a.mp3"}, library)->empty());
  const XdgDataDirs nowhere([](const char*) -> const char* { return nullptr; });
  EXPECT_EQ(resolve_queue_items(nowhere, {"a.mp3"}, library).error().display(), AppError::shell("unknown path").display());
}

TEST_F(PlayerCommandsTest, PlayTracksStartsAtTheChosenIdOrTheFirstItem) {
  fill({"A", "B", "C"});
  struct Case {
    std::vector<std::string> ids;
    std::uint64_t start;
    std::vector<std::string> queued;
    std::size_t start_at;
  };
  const std::vector<Case> cases{
      {{"A", "B", "A"}, 2, {"A", "B", "A"}, 0},  // the first item with that id
      {{"A", "B", "C"}, 2, {"A", "B", "C"}, 2},
      {{"A", "B"}, 2, {"A", "B"}, 0},            // out of range
      {{"X", "B", "C"}, 0, {"B", "C"}, 0},       // the chosen id was dropped
      {{"A", "X", "C"}, 2, {"A", "C"}, 1},
  };
  for (const Case& c : cases) EXPECT_TRUE(play(c.ids, c.start));
  EXPECT_TRUE(play({}, 0));
  EXPECT_TRUE(play({"X", "Y"}, 0)) << "nothing the library holds: nothing is sent";
  const auto sent = engine.all(player);
  ASSERT_EQ(sent.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& p = std::get<PlayTracks>(sent[i]);
    EXPECT_EQ(ids_of(p.tracks), cases[i].queued) << i;
    EXPECT_EQ(p.start_index, cases[i].start_at) << i;
    EXPECT_TRUE(p.autoplay);
  }
}

TEST_F(PlayerCommandsTest, ShuffleMakesEveryOrderEquallyLikely) {
  fill({"A", "B", "C"});
  constexpr int kRuns = 6000;
  std::map<std::string, int> seen;
  for (int run = 0; run < kRuns; ++run) {
    ASSERT_TRUE(play({"A", "B", "C"}, 2, true));
    if (run % 500 == 499 || run == kRuns - 1) {
      for (const auto& c : engine.all(player)) {
        const auto& p = std::get<PlayTracks>(c);
        EXPECT_EQ(p.start_index, 0u) << "startIndex is ignored";
        std::string order;
        for (const auto& i : p.tracks) order += i.id;
        ++seen[order];
      }
    }
  }
  ASSERT_EQ(seen.size(), 6u);
  double chi2 = 0;
  const double expected = kRuns / 6.0;
  for (const auto& [order, count] : seen) chi2 += (count - expected) * (count - expected) / expected;
  // 5 degrees of freedom: above 30.86 happens once in 100 000 runs of a fair shuffle; the
  // swap-with-any shuffle scores about 74 here.
  EXPECT_LT(chi2, 30.86);
}

TEST_F(PlayerCommandsTest, OnTheProfileSourceTheStartFileComesFirstAndTheRestGoesToTheQueue) {
  fill({"A", "B", "C"});
  store("profile");
  for (const char* id : {"A", "B", "C"}) testing::write_file(offline_track_path(folder, id), "here");
  ASSERT_TRUE(play({"A", "B", "C"}, 1));
  EXPECT_EQ(std::get<PlayTracks>(engine.all(player).at(0)).start_index, 1u);
  EXPECT_TRUE(server.requests().empty()) << "every file is present: no request";
  EXPECT_EQ(downloads->queue(), nullptr);

  for (const char* id : {"A", "B", "C"}) {
    std::filesystem::remove(offline_track_path(folder, id));
    serve(id);
  }
  ASSERT_TRUE(play({"A", "B", "C"}, 1));
  EXPECT_EQ(testing::file_text(folder / "B.mp3"), "ID3 B") << "on disk before the answer";
  EXPECT_EQ(engine.all(player).size(), 1u);
  ASSERT_TRUE(eventually([&] { return cached().size() == 2; }));
  EXPECT_EQ(requested(), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(cached(), (std::vector<std::string>{R"({"trackId":"C"})", R"({"trackId":"A"})"})) << "none for the start file";

  server.route("GET", "/api/library/stream/C", ScriptedReply::status_only(404));
  std::filesystem::remove(folder / "C.mp3");
  std::filesystem::remove(folder / "A.mp3");
  EXPECT_EQ(play({"C", "A"}, 0).error().display(), "impossibile scaricare il brano: 404 Not Found");
  EXPECT_TRUE(engine.all(player).empty());
  EXPECT_EQ(requested().size(), 4u) << "nothing else queued";
}

TEST_F(PlayerCommandsTest, WithoutATokenPlayingFailsWhileEnqueueingStillAdds) {
  fill({"A", "B"});
  store("profile", std::nullopt);
  testing::write_file(offline_track_path(folder, "A"), "here");
  EXPECT_EQ(play({"A"}).error().display(), "non hai effettuato l'accesso al profilo");
  log::Capture capture;
  EXPECT_TRUE(player_enqueue(env, player, library, "B", true));
  const auto sent = engine.all(player);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<Enqueue>(sent[0]).item.id, "B");
  EXPECT_TRUE(std::get<Enqueue>(sent[0]).item.manual);
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : capture.of(kPlayerCommandsLogTarget))
      if (r.message == "download brano B fallito: non hai effettuato l'accesso al profilo") return true;
    return false;
  }));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PlayerCommandsTest, AddingOneTrackSetsItsMarkAndQueuesItsFileWithoutPriority) {
  fill({"A", "B", "C"});
  store("profile");
  serve("busy", true);
  ASSERT_TRUE(downloads->enqueue_download(load_settings(dir / "settings.json").value(), remote("busy"), false));
  ASSERT_TRUE(server.wait_for_held(1));
  EXPECT_TRUE(player_enqueue(env, player, library, "A", false));
  EXPECT_TRUE(player_play_next_track(env, player, library, "B"));
  EXPECT_TRUE(player_enqueue(env, player, library, "A", true));
  EXPECT_TRUE(player_play_next_track(env, player, library, "ignoto"));
  const auto sent = engine.all(player);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(std::get<Enqueue>(sent[0]).item.manual);
  EXPECT_EQ(std::get<PlayNext>(sent[1]).item.id, "B");
  EXPECT_TRUE(std::get<PlayNext>(sent[1]).item.manual);
  EXPECT_TRUE(std::get<Enqueue>(sent[2]).item.manual);
  EXPECT_TRUE(std::get<Enqueue>(sent[2]).item.remote);
  EXPECT_EQ(downloads->queue()->queued_ids(), (std::vector<std::string>{"A", "B"}));
  server.release_held();
}

TEST_F(PlayerCommandsTest, StepsReadyTheItemTheyWillPlayAtTheFrontAndAlwaysSend) {
  store("profile");
  serve("busy", true);
  ASSERT_TRUE(downloads->enqueue_download(load_settings(dir / "settings.json").value(), remote("busy"), false));
  ASSERT_TRUE(server.wait_for_held(1));
  PlayerState s;
  s.queue = {remote("q0"), remote("q1"), remote("q2")};
  s.current_index = 1;
  s.history = {remote("h0"), remote("h1")};
  engine.set_state(s);

  EXPECT_TRUE(player_next(env, player));                // q2
  EXPECT_TRUE(player_play_queue_index(env, player, 0));  // q0
  EXPECT_TRUE(player_prev(env, player));                // the last of the history
  EXPECT_TRUE(player_play_queue_index(env, player, 7));  // out of range: sent all the same
  EXPECT_EQ(downloads->queue()->queued_ids(), (std::vector<std::string>{"h1", "q0", "q2"}));

  s.current_index = 2;
  s.history.clear();
  engine.set_state(s);
  EXPECT_TRUE(player_next(env, player));  // past the end: the first item
  EXPECT_TRUE(player_prev(env, player));  // the item before the current one
  EXPECT_EQ(downloads->queue()->queued_ids(), (std::vector<std::string>{"q1", "q0", "h1", "q2"}));

  s.queue = {remote("solo")};
  s.current_index = 0;
  engine.set_state(s);
  EXPECT_TRUE(player_next(env, player));  // a single item: nothing to ready
  EXPECT_TRUE(player_prev(env, player));  // nothing before it
  EXPECT_EQ(downloads->queue()->queued_ids().size(), 4u);

  const auto sent = engine.all(player);
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_TRUE(std::holds_alternative<Next>(sent[0]));
  EXPECT_EQ(std::get<PlayQueueIndex>(sent[1]).index, 0u);
  EXPECT_TRUE(std::holds_alternative<Previous>(sent[2]));
  EXPECT_EQ(std::get<PlayQueueIndex>(sent[3]).index, 7u);
  server.release_held();
}

TEST_F(PlayerCommandsTest, LeavingTheAccountStopsAndEmptiesOnlyAPlayerHoldingItsTracks) {
  QueueItem own;
  own.id = "a.mp3";
  own.path = "/musica/a.mp3";
  struct Case {
    const char* what;
    std::vector<QueueItem> queue, history;
    std::optional<QueueItem> loaded;
    bool stops;
  };
  const std::vector<Case> cases = {
      {"the account's queue", {remote("r0"), remote("r1")}, {}, remote("r0"), true},
      {"a queue of both", {own, remote("r1")}, {}, own, true},
      {"the account's track only behind", {own}, {remote("h0")}, own, true},
      {"the account's track only loaded", {}, {}, remote("r0"), true},
      {"this device's own tracks", {own, own}, {own}, own, false},
      {"nothing", {}, {}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    PlayerState s;
    s.queue = c.queue;
    s.history = c.history;
    s.current_track = c.loaded;
    if (!c.queue.empty()) s.current_index = 0;
    engine.set_state(s);
    player_leave_account(player);
    const auto sent = engine.all(player);
    if (!c.stops) {
      EXPECT_TRUE(sent.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.what;
    const auto* stop = std::get_if<PlayTracks>(&sent[0]);
    ASSERT_NE(stop, nullptr) << c.what;
    EXPECT_TRUE(stop->tracks.empty()) << c.what;
    EXPECT_FALSE(stop->autoplay) << c.what;
  }
}

TEST_F(PlayerCommandsTest, TheOfflineWindowCountsAndFillsTheNextTenItems) {
  store("profile");
  std::vector<QueueItem> queue;
  for (int i = 0; i < 15; ++i) {
    queue.push_back(remote("t" + std::to_string(i)));
    serve("t" + std::to_string(i));
  }
  for (int i : {3, 5, 14}) testing::write_file(queue[i].path, "here");
  PlayerState s;
  s.queue = queue;
  s.current_index = 2;
  engine.set_state(s);
  EXPECT_EQ(player_offline_queue_status(player), (OfflineQueueStatus{false, 2, 10}));

  // Off: the engine's hook and the status touch no queue of jobs.
  engine_offline_prefetch(env)(AppHandle(nullptr), queue, 2);
  EXPECT_EQ(downloads->queue(), nullptr);

  player_set_offline_queue(env, player, true);
  ASSERT_TRUE(eventually([&] { return cached().size() == 8; }));
  EXPECT_EQ(requested(), (std::vector<std::string>{"t4", "t6", "t7", "t8", "t9", "t10", "t11", "t12"}));
  EXPECT_EQ(player_offline_queue_status(player), (OfflineQueueStatus{true, 10, 10}));
  player_set_offline_queue(env, player, false);

  s.current_index.reset();
  engine.set_state(s);
  EXPECT_EQ(player_offline_queue_status(player), (OfflineQueueStatus{false, 7, 10})) << "the first ten";
  s.current_index = 14;
  engine.set_state(s);
  EXPECT_EQ(player_offline_queue_status(player), (OfflineQueueStatus{false, 0, 0}));
  for (auto& i : s.queue) i.remote = false;
  s.current_index = 0;
  engine.set_state(s);
  EXPECT_EQ(player_offline_queue_status(player), (OfflineQueueStatus{false, 10, 10})) << "local items are ready";

  // Switched on again with the hook: the window's missing remote files only.
  OFFLINE_QUEUE_ENABLED = true;
  engine_offline_prefetch(env)(AppHandle(nullptr), queue, 0);
  ASSERT_TRUE(eventually([&] { return cached().size() == 10; }));
  EXPECT_EQ(requested().size(), 10u);
  EXPECT_EQ(requested()[9], "t2");
  OFFLINE_QUEUE_ENABLED = false;
}

TEST_F(PlayerCommandsTest, AdjustmentsAreHeardClampedAndStoredAsGiven) {
  store("profile");
  const std::string token_before = *load_settings(dir / "settings.json").value().auth_token;
  ASSERT_TRUE(player_set_audio_dsp(dirs, Regolazioni{0, 150, 200, false}));
  EXPECT_EQ(AUDIO_ADJUSTMENTS.load(), (Regolazioni{0, 100, 100, false}));
  const Settings stored = load_settings(dir / "settings.json").value();
  EXPECT_EQ(stored.audio, (Regolazioni{0, 150, 200, false}));
  EXPECT_EQ(stored.auth_token, token_before);

  publish_audio_adjustments(Regolazioni{});
  EXPECT_EQ(*player_get_audio_dsp(dirs), (Regolazioni{0, 150, 200, false}));
  EXPECT_EQ(AUDIO_ADJUSTMENTS.load(), (Regolazioni{0, 100, 100, false}));

  const XdgDataDirs nowhere([](const char*) -> const char* { return nullptr; });
  EXPECT_FALSE(player_set_audio_dsp(nowhere, Regolazioni{5, 6, 7, true}));
  EXPECT_EQ(AUDIO_ADJUSTMENTS.load(), (Regolazioni{5, 6, 7, true})) << "heard even though it was not stored";
  EXPECT_FALSE(player_get_audio_dsp(nowhere));
}

TEST_F(PlayerCommandsTest, DownloadedIdsAreTheNamesEndingInMp3) {
  EXPECT_TRUE(list_downloaded_track_ids(dirs, library)->empty()) << "no folder yet";
  for (const char* name : {"a.mp3", "x.MP3", "a.part1", ".mp3", "b.mp3.part2", "\xff.mp3"}) testing::write_file(folder / name, "x");
  std::filesystem::create_directories(folder / "d.mp3");
  auto ids = *list_downloaded_track_ids(dirs, library);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"", "a", "d"}));
}

TEST_F(PlayerCommandsTest, AnIdLongerThanAFileNameIsDownloadedListedAndPlayed) {
  // 300 bytes each, alike in their first 299.
  const std::string id = std::string(299, 'x') + "1";
  const std::string twin = std::string(299, 'x') + "2";
  const std::string ordinary(200, 'o');
  fill({id, twin, ordinary});
  store("profile");
  for (const auto& i : {id, twin, ordinary}) serve(i);
  ASSERT_TRUE(play({id, twin, ordinary}, 0));
  const auto sent = engine.all(player);
  ASSERT_EQ(sent.size(), 1u);
  const auto& queued = std::get<PlayTracks>(sent[0]).tracks;
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(testing::file_text(queued[0].path), "ID3 " + id) << "on disk before the answer";
  ASSERT_TRUE(eventually([&] { return cached().size() == 2; }));
  EXPECT_EQ(testing::file_text(queued[1].path), "ID3 " + twin);
  EXPECT_NE(queued[0].path, queued[1].path);
  EXPECT_LE(queued[0].path.filename().string().size(), 255u - 20u) << "room for a temporary's name";
  EXPECT_EQ(queued[2].path, folder / (ordinary + ".mp3")) << "an ordinary id keeps its name";

  auto ids = *list_downloaded_track_ids(dirs, library);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{ordinary, id, twin}));
  ASSERT_TRUE(play({id}, 0));
  EXPECT_EQ(std::get<PlayTracks>(engine.all(player).at(0)).tracks.at(0).path, queued[0].path);
  EXPECT_EQ(server.requests().size(), 3u) << "played again from its file";
}

}  // namespace
}  // namespace orvalin
