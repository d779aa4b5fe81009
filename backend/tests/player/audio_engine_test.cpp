#include "player/audio_engine.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tone_files.hpp"
#include "core/log.hpp"
#include "eventually.hpp"
#include "fake_clock.hpp"
#include "library/scan_cache_file.hpp"
#include "manual_audio_host.hpp"
#include "model/json/json.hpp"
#include "player/audio_adjustments.hpp"
#include "player/player_handle.hpp"
#include "recording_event_sink.hpp"
#include "sink_recording.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using namespace std::chrono_literals;
using testing::ToneSpec;

constexpr const char* kState = "player://state-changed";
constexpr const char* kQueue = "player://queue-changed";
constexpr const char* kTick = "player://position-tick";
constexpr const char* kFailed = "player://playback-failed";

// One engine on a manual host and a fake clock, driven by the test on its own thread.
struct Rig {
  testing::TempDir dir;
  std::shared_ptr<testing::ManualAudioHost> host = std::make_shared<testing::ManualAudioHost>();
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  std::shared_ptr<testing::RecordingEventSink> events = std::make_shared<testing::RecordingEventSink>();
  std::shared_ptr<SharedPlayerState> shared = std::make_shared<SharedPlayerState>();
  std::unique_ptr<AudioEngine> engine;

  // The small files of a test open long before `open_wait`: each load is done when its command is.
  explicit Rig(DecoderOpener open = {}, std::chrono::milliseconds open_wait = 10s) {
    // Flat adjustments and no automatic level: what comes out is what the file holds.
    publish_audio_adjustments(Regolazioni{0, 0, 0, false});
    EngineEnvironment env;
    env.host = host;
    env.clock = clock;
    env.open_track = std::move(open);
    env.open_wait = open_wait;
    engine = std::make_unique<AudioEngine>(AppHandle(events), shared, env);
  }
  bool start(std::uint32_t rate = 44100) { return engine->start(rate); }

  PlayerState state() {
    std::lock_guard lock(shared->mutex);
    return shared->state;
  }
  void send(PlayerCommand c) { engine->apply(std::move(c)); }
  // One wait for a command that timed out.
  void idle(int times = 1) {
    for (int i = 0; i < times; ++i) {
      clock->advance(kCommandWait);
      engine->housekeeping();
    }
  }
  std::vector<float> pull_secs(double secs) {
    const auto config = host->open_config();
    return host->pull(static_cast<std::size_t>(std::llround(secs * (config ? config->sample_rate : 44100))));
  }
  void drain() {
    host->pull_until([&] { return engine->sink().empty(); }, 10 * 44100);
  }
  // The track runs out and is heard to its end: the next one goes in behind it on the idle
  // wake-up and becomes the current one once its first frame is heard, or the queue stops.
  void play_out() {
    drain();
    idle();
    host->pull(1);
    engine->run_due();
  }
  // Event names since the last call, without the ticks.
  std::vector<std::string> changes() {
    std::vector<std::string> names;
    for (auto& e : events->take()) {
      if (e.name != kTick) names.push_back(e.name);
    }
    return names;
  }

  QueueItem track(std::string id, const std::filesystem::path& path, bool remote = false) {
    QueueItem i;
    i.id = id;
    i.title = "Titolo " + id;
    i.artist = "Artista";
    i.path = path;
    i.duration_secs = 1.5;
    i.remote = remote;
    return i;
  }
  QueueItem tone(std::string id, double secs = 0.1, const char* ext = ".flac") {
    return track(id, testing::make_flac(dir / (id + ext), ToneSpec{secs, 44100, 16, 2, "sine 1000", 0.5}));
  }
  QueueItem missing(std::string id, bool remote = false) { return track(id, dir / (id + ".mp3"), remote); }
};

TEST(RateVote, TheMostFrequentRateWinsAndATieGoesToTheHighest) {
  auto cache_of = [](std::vector<std::pair<std::uint32_t, int>> groups) {
    ScanCache cache;
    int n = 0;
    for (auto [rate, count] : groups) {
      for (int i = 0; i < count; ++i) cache.entries["t" + std::to_string(n++)].track.sample_rate = rate;
    }
    return cache;
  };
  EXPECT_EQ(vote_output_rate(cache_of({{44100, 120}, {48000, 300}})), 48000u);
  EXPECT_EQ(vote_output_rate(cache_of({{96000, 5}, {44100, 9}, {48000, 2}})), 44100u);
  EXPECT_EQ(vote_output_rate(cache_of({{48000, 10}, {44100, 10}, {22050, 3}})), 48000u);
  EXPECT_EQ(vote_output_rate(cache_of({})), 44100u);
  EXPECT_EQ(vote_output_rate(cache_of({{0, 50}, {32000, 1}})), 32000u);

  testing::TempDir dir;
  const FolderDataDirs dirs(dir.path());
  EXPECT_EQ(voted_output_rate(dirs), 44100u);  // no cache file
  ASSERT_TRUE(save_scan_cache(cache_of({{44100, 120}, {48000, 300}}), *scan_cache_path(dirs)));
  EXPECT_EQ(voted_output_rate(dirs), 48000u);

  Rig rig;
  ASSERT_TRUE(rig.start(voted_output_rate(dirs)));
  EXPECT_EQ(rig.host->open_config(), (StreamConfig{48000, 2}));
}

TEST(OutputOpen, FallsBackOverTheRangesInOrderAndReportsThePreferredError) {
  const std::vector<ConfigRange> ranges{{2, 8000, 96000}, {1, 22050, 44100}, {6, 44100, 44100}};
  const std::vector<StreamConfig> all_tried{{48000, 2}, {96000, 2}, {44100, 2}, {8000, 2},
                                            {44100, 1}, {22050, 1}, {44100, 6}, {44100, 6}};
  struct Case {
    const char* what;
    std::function<bool(const StreamConfig&)> accepts;
    std::optional<std::string> ranges_error;
    bool default_device;
    std::vector<StreamConfig> tried;
    std::optional<StreamConfig> opened;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"preferred", [](const StreamConfig&) { return true; }, {}, true, {{48000, 2}}, StreamConfig{48000, 2}, ""},
      {"a lowest rate", [](const StreamConfig& c) { return c.sample_rate == 8000; }, {}, true,
       {{48000, 2}, {96000, 2}, {44100, 2}, {8000, 2}}, StreamConfig{8000, 2}, ""},
      {"none", [](const StreamConfig&) { return false; }, {}, true, all_tried, std::nullopt,
       "inizializzazione output audio fallita: configurazione rifiutata: 48000"},
      {"ranges unreadable", [](const StreamConfig&) { return false; }, std::string("elenco non disponibile"), true,
       {{48000, 2}}, std::nullopt, "inizializzazione output audio fallita: elenco non disponibile"},
      {"no default device", [](const StreamConfig&) { return true; }, {}, false, {}, std::nullopt,
       "inizializzazione output audio fallita: nessun dispositivo predefinito"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log::Capture capture;
    Rig rig;
    rig.host->default_device = c.default_device ? std::optional(StreamConfig{48000, 2}) : std::nullopt;
    rig.host->ranges = ranges;
    rig.host->ranges_error = c.ranges_error;
    rig.host->accepts = c.accepts;
    EXPECT_EQ(rig.start(48000), c.opened.has_value());
    EXPECT_EQ(rig.host->attempts(), c.tried);
    EXPECT_EQ(rig.host->open_config(), c.opened);
    const auto logged = capture.of(kEngineLogTarget);
    if (c.logged.empty()) {
      EXPECT_TRUE(logged.empty());
    } else {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0].level, log::Level::Error);
      EXPECT_EQ(logged[0].message, c.logged);
    }
  }
}

TEST(AudioEngineThread, EndsWhenTheOutputCannotOpenSoSendsFail) {
  auto host = std::make_shared<testing::ManualAudioHost>();
  host->default_device.reset();
  static const FolderDataDirs no_data("/nonexistent/orvalin-test");
  EngineEnvironment env;
  env.host = host;
  env.clock = std::make_shared<testing::FakeClock>();
  env.dirs = &no_data;
  PlayerHandle handle(AppHandle(nullptr), make_engine(env));
  testing::eventually([&] { return !handle.send(Play{}); });
  const auto sent = handle.send(Play{});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().display(), "motore audio non raggiungibile");
}

// The engine's loop takes the moves that wait together in one go: they and the commands between
// them still act in the order they were sent.
TEST(AudioEngineThread, MovesWaitingTogetherActInTheirOrderWithTheCommandsBetween) {
  Rig rig;
  std::vector<QueueItem> items{rig.tone("a")};
  for (int i = 0; i < 30; ++i) items.push_back(rig.missing("m" + std::to_string(i)));
  std::vector<std::string> expected;
  for (const auto& i : items) expected.push_back(i.id);
  const auto move = [&](std::size_t from, std::size_t to) {
    if (from == to || from >= expected.size() || to >= expected.size()) return;
    std::string id = expected[from];
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(from));
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(to), id);
  };
  static const FolderDataDirs no_data("/nonexistent/orvalin-test");
  EngineEnvironment env;
  env.host = rig.host;
  env.clock = rig.clock;
  env.dirs = &no_data;
  {
    auto [sender, receiver] = make_channel<PlayerCommand>();
    sender.send(PlayTracks{items, 0, false});
    std::mt19937 random(5);
    for (int round = 0; round < 3; ++round) {
      for (std::size_t p = 1; p + 1 < expected.size(); ++p) {
        const std::size_t r = p + std::uniform_int_distribution<std::size_t>(0, expected.size() - 1 - p)(random);
        sender.send(MoveQueueItem{r, p});
        move(r, p);
      }
      // Between the runs of moves: an item at the end, and the end of the queue to the front.
      QueueItem z = rig.missing("z" + std::to_string(round));
      sender.send(Enqueue{z});
      expected.push_back(z.id);
      sender.send(MoveQueueItem{expected.size() - 1, 1});
      move(expected.size() - 1, 1);
    }
    // With every sender gone the loop ends once it has taken what waits.
    std::thread engine([&, receiver = std::move(receiver)]() mutable {
      engine_run(AppHandle(rig.events), receiver, rig.shared, env);
    });
    { auto gone = std::move(sender); }
    engine.join();
  }
  std::vector<std::string> ids;
  for (const auto& i : rig.state().queue) ids.push_back(i.id);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(rig.state().current_index, std::optional<std::size_t>(0));
}

// Each track runs out by draining the captured output; the end of track is found on the idle
// wake-up after it. One of them is a FLAC file named ".mp3".
TEST(AudioEngine, AQueueStartedInTheMiddlePlaysToItsEndThenFromTheStartThenStops) {
  Rig rig;
  ASSERT_TRUE(rig.start());
  rig.send(PlayTracks{{rig.tone("A"), rig.tone("B", 0.1, ".mp3"), rig.tone("C"), rig.tone("D")}, 2, true});
  std::vector<std::string> played;
  std::vector<std::string> expected_events;
  std::vector<std::string> events = rig.changes();
  for (int change = 0; change < 5; ++change) {
    const PlayerState s = rig.state();
    if (s.status == PlaybackStatus::Stopped) break;
    ASSERT_TRUE(s.loaded);
    ASSERT_TRUE(s.current_track);
    played.push_back(s.current_track->id);
    rig.play_out();
    for (const auto& e : rig.changes()) events.push_back(e);
  }
  EXPECT_EQ(played, (std::vector<std::string>{"C", "D", "A", "B"}));
  const PlayerState end = rig.state();
  EXPECT_EQ(end.status, PlaybackStatus::Stopped);
  EXPECT_FALSE(end.current_track);
  ASSERT_EQ(end.history.size(), 4u);
  EXPECT_EQ(end.history[0].id, "C");
  EXPECT_EQ(end.history[3].id, "B");
  std::vector<std::string> five_changes;
  for (int i = 0; i < 5; ++i) five_changes.insert(five_changes.end(), {kState, kQueue});
  EXPECT_EQ(events, five_changes);
}

// A shuffle is thousands of moves, each a queue event with the whole queue: a burst is told as
// one event with the queue as it ends, a held event goes out before a later state event, and a
// change after a quiet spell is told at once.
TEST(AudioEngine, ABurstOfQueueChangesIsToldOnceWithTheLastQueue) {
  Rig rig;
  ASSERT_TRUE(rig.start());
  std::vector<QueueItem> items{rig.tone("a")};
  for (int i = 0; i < 40; ++i) items.push_back(rig.missing("m" + std::to_string(i)));
  rig.send(PlayTracks{items, 0, false});
  EXPECT_EQ(rig.changes(), (std::vector<std::string>{kState, kQueue}));

  for (std::size_t p = 1; p < 40; ++p) rig.send(MoveQueueItem{40, p});
  EXPECT_EQ(rig.changes(), std::vector<std::string>{});
  EXPECT_EQ(rig.engine->command_wait(), queue_event_gap(items.size()));
  rig.clock->advance(queue_event_gap(items.size()));
  EXPECT_EQ(rig.engine->command_wait(), Clock::duration::zero());
  rig.engine->flush_queue_event();
  auto told = rig.events->take();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].name, kQueue);
  QueueChangedPayload last;
  {
    std::lock_guard lock(rig.shared->mutex);
    last = QueueChangedPayload::from(rig.shared->state);
  }
  EXPECT_EQ(told[0].payload, json::write_compact(last));
  EXPECT_EQ(last.queue[1].id, "m39");
  EXPECT_EQ(rig.engine->command_wait(), kCommandWait);

  rig.send(MoveQueueItem{1, 2});
  rig.send(Pause{});
  EXPECT_EQ(rig.changes(), (std::vector<std::string>{kQueue, kState}));
  rig.clock->advance(queue_event_gap(items.size()));
  rig.send(Enqueue{rig.missing("z")});
  EXPECT_EQ(rig.changes(), std::vector<std::string>{kQueue});
}

TEST(AudioEngine, VolumeIsSquaredOnTheSink) {
  Rig rig;
  ASSERT_TRUE(rig.start());
  rig.send(PlayTracks{{rig.tone("A", 2.0)}, 0, true});
  const auto full = rig.pull_secs(0.5);
  rig.send(SetVolume{0.5f});
  const auto half = rig.pull_secs(0.5);
  const double ratio = testing::rms(half) / testing::rms(full, full.size() / 4);
  EXPECT_NEAR(ratio, 0.25, 0.003);
  EXPECT_NEAR(testing::rms(full, full.size() / 4), 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_EQ(rig.state().volume, 0.5f);
  EXPECT_EQ(rig.engine->sink().volume(), 0.25f);
  struct Case {
    float asked, stored;
  };
  for (const Case c : {Case{2.0f, 1.0f}, Case{-1.0f, 0.0f}, Case{std::numeric_limits<float>::quiet_NaN(), 0.0f}}) {
    rig.send(SetVolume{c.asked});
    EXPECT_EQ(rig.state().volume, c.stored) << c.asked;
    EXPECT_EQ(rig.engine->sink().volume(), c.stored * c.stored) << c.asked;
  }
}

TEST(AudioEngine, SeeksAreKeptInsideTheSinksRange) {
  Rig rig;
  ASSERT_TRUE(rig.start());
  rig.send(PlayTracks{{rig.tone("A", 1.0)}, 0, true});
  rig.changes();
  struct Case {
    double asked, stored;
  };
  for (const Case c : {Case{0.5, 0.5}, Case{-5.0, 0.0}, Case{std::nan(""), 0.0}, Case{1e300, 9.0e9},
                       Case{std::numeric_limits<double>::infinity(), 9.0e9}}) {
    rig.send(Seek{c.asked});
    EXPECT_EQ(rig.state().position_secs, c.stored) << c.asked;
    EXPECT_EQ(rig.changes(), std::vector<std::string>{kState});
  }
  rig.pull_secs(0.1);  // the stream thread takes the far seek: the track is over
  EXPECT_TRUE(rig.engine->sink().empty());
}

TEST(AudioEngine, AFileThatNeverArrivesFailsAtItsLimit) {
  struct Case {
    bool remote;
    Clock::duration limit;
  };
  for (const Case c : {Case{false, 1s}, Case{true, 20s}}) {
    SCOPED_TRACE(c.remote ? "remote" : "local");
    log::Capture capture;
    Rig rig;
    ASSERT_TRUE(rig.start());
    const auto started = rig.clock->now();
    rig.send(PlayTracks{{rig.missing("x", c.remote), rig.missing("y", c.remote)}, 0, true});
    EXPECT_TRUE(rig.state().status == PlaybackStatus::Playing && !rig.state().loaded);
    EXPECT_EQ(rig.events->take()[0].payload.find("\"buffering\":true") != std::string::npos, true);
    std::vector<testing::EmittedEvent> after;
    while (after.empty() && rig.clock->now() - started < 60s) {
      rig.idle();
      after = rig.events->take();
    }
    EXPECT_EQ(rig.clock->now() - started, c.limit);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], (testing::EmittedEvent{kFailed, R"({"title":"Titolo x","message":"Brano saltato: non si e' riusciti a scaricarlo."})"}));
    EXPECT_EQ(after[1].name, kState);
    EXPECT_EQ(after[2].name, kQueue);
    EXPECT_EQ(rig.state().current_track->id, "y");
    const auto logged = capture.of(kEngineLogTarget);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0].level, log::Level::Warn);
    EXPECT_EQ(logged[0].message, "brano non ancora pronto " + (rig.dir / "x.mp3").string() +
                                     ": No such file or directory (os error 2)");
  }
}

TEST(AudioEngine, ADownloadedFileThatDoesNotDecodeIsRemoved) {
  Rig rig;
  ASSERT_TRUE(rig.start());
  const auto page = rig.dir / "portal.mp3";
  const auto local = rig.dir / "local.mp3";
  testing::write_file(page, "<html><body>Accedi alla rete</body></html>");
  testing::write_file(local, "<html><body>Accedi alla rete</body></html>");
  rig.send(PlayTracks{{rig.track("p", page, true)}, 0, true});
  EXPECT_FALSE(rig.state().loaded);
  EXPECT_FALSE(std::filesystem::exists(page)) << "the next play downloads it again";
  rig.send(PlayTracks{{rig.track("l", local, false)}, 0, true});
  EXPECT_TRUE(std::filesystem::exists(local)) << "the user's own files are never touched";
}

TEST(AudioEngine, TheThirdFailureInARowPausesAndTheCountOutlivesANewList) {
  Rig rig;
  ASSERT_TRUE(rig.start());
  rig.send(PlayTracks{{rig.missing("a"), rig.missing("b"), rig.missing("c"), rig.missing("d")}, 0, true});
  std::vector<std::string> failed;
  for (int i = 0; i < 40; ++i) {
    rig.idle();
    for (const auto& e : rig.events->take()) {
      if (e.name == kFailed) failed.push_back(e.payload);
    }
  }
  const std::string skipped = "\"message\":\"Brano saltato: non si e' riusciti a scaricarlo.\"";
  const std::string paused =
      "\"message\":\"I brani non arrivano dal server: riproduzione in pausa. Controlla la connessione.\"";
  ASSERT_EQ(failed.size(), 3u);  // paused after the third: no further skip
  EXPECT_NE(failed[0].find(skipped), std::string::npos);
  EXPECT_NE(failed[1].find(skipped), std::string::npos);
  EXPECT_NE(failed[2].find(paused), std::string::npos);
  EXPECT_NE(failed[2].find("Titolo c"), std::string::npos);
  PlayerState s = rig.state();
  EXPECT_EQ(s.status, PlaybackStatus::Paused);
  EXPECT_EQ(s.current_track->id, "c");
  EXPECT_FALSE(s.pending);
  EXPECT_EQ(s.consecutive_failures, 3u);

  rig.send(PlayTracks{{rig.missing("e"), rig.missing("f")}, 0, true});
  rig.events->take();
  rig.idle(4);
  const auto after = rig.events->take();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0].name, kFailed);
  EXPECT_NE(after[0].payload.find(paused), std::string::npos);
  s = rig.state();
  EXPECT_EQ(s.current_track->id, "e");
  EXPECT_EQ(s.consecutive_failures, 4u);

  // A file that loads ends the run of failures.
  rig.send(PlayTracks{{rig.tone("ok")}, 0, true});
  EXPECT_EQ(rig.state().consecutive_failures, 0u);
}

TEST(AudioEngine, PreviousAfterThreeSecondsRestartsWithAStateEventOnly) {
  Rig rig;
  ASSERT_TRUE(rig.start());
  rig.send(PlayTracks{{rig.tone("A", 5.0), rig.tone("B")}, 0, true});
  rig.pull_secs(3.1);
  rig.idle();
  EXPECT_NEAR(rig.state().position_secs, 3.1, 1e-6);
  rig.events->take();
  rig.send(Previous{});
  EXPECT_EQ(rig.changes(), std::vector<std::string>{kState});
  EXPECT_EQ(rig.state().position_secs, 0.0);
  EXPECT_EQ(rig.state().current_track->id, "A");
  rig.pull_secs(0.5);
  EXPECT_NEAR(rig.engine->sink().position_secs(), 0.5, 1e-6);
}

TEST(AudioEngine, ATruncatedMp3EndsItsTrackWithoutAnErrorLoop) {
  Rig rig;
  ASSERT_TRUE(rig.start());
  const std::string whole = testing::file_text(
      testing::make_mp3(rig.dir / "whole.mp3", ToneSpec{1.0, 44100, 16, 2, "sine 1000", 0.5}));
  testing::write_file(rig.dir / "cut.mp3", whole.substr(0, whole.size() / 2));
  rig.send(PlayTracks{{rig.track("cut", rig.dir / "cut.mp3"), rig.tone("B")}, 0, true});
  ASSERT_TRUE(rig.state().loaded);
  rig.events->take();
  rig.play_out();
  EXPECT_EQ(rig.changes(), (std::vector<std::string>{kState, kQueue}));
  EXPECT_EQ(rig.state().current_track->id, "B");
  EXPECT_TRUE(rig.state().loaded);
}

// Where the library's length of an MP3 is an estimate (a VBR file without a length header) or
// none (free format, which the tag reader cannot time), the player's is the stream's: told by its
// header, or found by a scan of its frames, and carried by a state event.
TEST(AudioEngine, TheLengthOfAnMp3ComesFromItsStreamWhereTheLibrarysIsAnEstimateOrNone) {
  // What the encoder adds without its tag: its delay and the last frame's padding.
  const double untagged = 1152.0 / 44100;
  struct Case {
    const char* what;
    ToneSpec tone;
    std::string options;
    double library_secs;
    double secs, slack;
  };
  const std::vector<Case> cases = {
      // Quiet first frames, then loud ones: an estimate from the first frame is far off.
      {"VBR without a length header", {3.0, 44100, 16, 2, "whitenoise pad 2 0", 0.5}, "-V 2 -t", 1151.0,
       5.0 + untagged, untagged},
      {"free format", {8.0, 44100, 16, 2, "sine 1000", 0.5}, "--freeformat -b 128", 0.0, 8.0, 0.001},
      {"free format without its encoder's tag", {8.0, 44100, 16, 2, "sine 1000", 0.5}, "--freeformat -b 128 -t", 0.0,
       8.0 + untagged, untagged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    ASSERT_TRUE(rig.start());
    QueueItem item = rig.track("t", testing::make_mp3(rig.dir / "t.mp3", c.tone, c.options));
    item.duration_secs = c.library_secs;
    rig.send(PlayTracks{{item}, 0, true});
    ASSERT_TRUE(testing::eventually([&] {
      rig.idle();
      return rig.state().duration_secs != c.library_secs;
    }));
    EXPECT_NEAR(rig.state().duration_secs, c.secs, c.slack);
    EXPECT_EQ(rig.state().current_track->duration_secs, rig.state().duration_secs);
    std::optional<std::string> carried;
    for (const auto& e : rig.events->take()) {
      if (e.name == kState) carried = e.payload;
    }
    ASSERT_TRUE(carried);
    const std::size_t key = carried->rfind("\"durationSecs\":");  // the state's own, after the track's
    ASSERT_NE(key, std::string::npos);
    EXPECT_NEAR(std::stod(carried->substr(key + 15)), rig.state().duration_secs, 1e-9);
  }
  // Reached by the join from the track before, not by a load of its own.
  Rig rig;
  ASSERT_TRUE(rig.start());
  QueueItem free_format =
      rig.track("f", testing::make_mp3(rig.dir / "f.mp3", {8.0, 44100, 16, 2, "sine 1000", 0.5}, "--freeformat -b 128"));
  free_format.duration_secs = 0.0;
  rig.send(PlayTracks{{rig.tone("A", 1.0), free_format}, 0, true});
  rig.play_out();
  ASSERT_EQ(rig.state().current_track->id, "f");
  EXPECT_NEAR(rig.state().duration_secs, 8.0, 0.001);
  EXPECT_EQ(rig.state().current_track->duration_secs, rig.state().duration_secs);
}

// Holds back the opens of one file name until the test lets them go: a network mount that hangs.
class HungMount {
 public:
  explicit HungMount(std::string name) : name_(std::move(name)) {}
  ~HungMount() { let_go(); }
  DecoderOpener opener() const {
    return [name = name_, released = released_](const std::filesystem::path& path) -> DecoderResult {
      if (path.filename() == name) released.wait();
      return open_decoder(path);
    };
  }
  void let_go() {
    if (!let_go_) release_.set_value();
    let_go_ = true;
  }

 private:
  std::string name_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool let_go_ = false;
};

// A command sent from another thread, so that a test can tell an engine that waits from one that
// answers; one that waits is let go by `unblock`, called until it returns, before the test fails.
bool answered_in_time(const std::function<void()>& send, const std::function<void()>& unblock) {
  auto sent = std::async(std::launch::async, send);
  const bool in_time = sent.wait_for(5s) == std::future_status::ready;
  while (sent.wait_for(10ms) != std::future_status::ready) unblock();
  return in_time;
}

// A FIFO with no writer where a scanned track was: refused at once as not ready, then given up at
// the local limit like a file that is not there.
TEST(AudioEngine, AFifoInPlaceOfATrackIsRefusedAtOnceAndSkipped) {
  log::Capture capture;
  Rig rig;
  ASSERT_TRUE(rig.start());
  const auto fifo = rig.dir / "scanned.mp3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const bool in_time = answered_in_time([&] { rig.send(PlayTracks{{rig.track("fifo", fifo), rig.tone("B", 1.0)}, 0, true}); },
                                        [&] {
                                          // A writer that comes and goes lets the waiting open return.
                                          const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                                          if (writer >= 0) ::close(writer);
                                        });
  ASSERT_TRUE(in_time) << "the open waited for a writer";
  EXPECT_EQ(rig.state().status, PlaybackStatus::Playing);
  EXPECT_FALSE(rig.state().loaded);
  const auto logged = capture.of(kEngineLogTarget);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0].message, "brano non ancora pronto " + fifo.string() + ": non e' un file regolare");
  rig.events->take();
  rig.idle(4);
  EXPECT_EQ(rig.events->take().at(0).name, kFailed);
  EXPECT_EQ(rig.state().current_track->id, "B");
  EXPECT_TRUE(rig.state().loaded);
}

// An open that does not return: the commands are applied meanwhile, the file counts as not ready
// and is given up at the local limit; when the open comes back at last, nothing changes.
TEST(AudioEngine, AnOpenThatHangsLeavesTheEngineApplyingCommands) {
  HungMount mount("hung.flac");
  Rig rig(mount.opener(), 500ms);
  ASSERT_TRUE(rig.start());
  const QueueItem hung = rig.tone("hung", 1.0);
  const QueueItem next = rig.tone("B", 1.0);
  ASSERT_TRUE(answered_in_time([&] { rig.send(PlayTracks{{hung, next}, 0, true}); }, [&] { mount.let_go(); }));
  const auto buffering = rig.events->take();
  ASSERT_FALSE(buffering.empty());
  EXPECT_NE(buffering[0].payload.find("\"buffering\":true"), std::string::npos);
  rig.send(SetVolume{0.5f});
  EXPECT_EQ(rig.state().volume, 0.5f);
  rig.send(Pause{});
  EXPECT_EQ(rig.state().status, PlaybackStatus::Paused);
  rig.send(Play{});
  EXPECT_EQ(rig.state().status, PlaybackStatus::Playing);
  rig.events->take();
  rig.idle(4);
  const auto failed = rig.events->take();
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed[0], (testing::EmittedEvent{kFailed, R"({"title":"Titolo hung","message":"Brano saltato: non si e' riusciti a scaricarlo."})"}));
  EXPECT_EQ(rig.state().current_track->id, "B");
  EXPECT_TRUE(rig.state().loaded);
  mount.let_go();
  rig.engine->woken();
  EXPECT_EQ(rig.state().current_track->id, "B");
  EXPECT_TRUE(rig.changes().empty());
}

// An open that comes back late loads its track then, at the position asked meanwhile, and with the
// pause given meanwhile.
TEST(AudioEngine, AnOpenThatComesBackLateLoadsTheTrackAsTheCommandsLeftIt) {
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused meanwhile" : "playing");
    HungMount mount("slow.flac");
    Rig rig(mount.opener(), 500ms);
    ASSERT_TRUE(rig.start());
    rig.send(PlayTracks{{rig.tone("slow", 3.0)}, 0, true});
    rig.send(Seek{2.0});
    if (paused) rig.send(Pause{});
    rig.events->take();
    mount.let_go();
    ASSERT_TRUE(testing::eventually([&] {
      rig.engine->woken();
      return rig.state().loaded;
    }));
    EXPECT_EQ(rig.changes(), std::vector<std::string>{kState});
    EXPECT_EQ(rig.state().status, paused ? PlaybackStatus::Paused : PlaybackStatus::Playing);
    EXPECT_EQ(testing::rms(rig.pull_secs(0.2)) > 0.1, !paused);
    if (!paused) {
      EXPECT_NEAR(rig.engine->sink().position_secs(), 2.2, 1e-3);
    }
  }
}

TEST(AudioEngine, TheSleepTimerPausesWhateverTheStatus) {
  for (const bool playing : {true, false}) {
    SCOPED_TRACE(playing ? "playing" : "paused");
    Rig rig;
    ASSERT_TRUE(rig.start());
    rig.send(PlayTracks{{rig.tone("A", 1.0)}, 0, true});
    if (!playing) rig.send(Pause{});
    rig.send(SetSleepTimer{1});
    rig.send(SetSleepTimer{std::numeric_limits<std::uint32_t>::max()});  // replaces it, and does not overflow
    rig.idle(8);
    rig.send(SetSleepTimer{1});
    AUDIO_LEVEL.store(0.5f, 0.25f);
    rig.events->take();
    rig.idle(239);
    EXPECT_TRUE(rig.changes().empty() || playing);  // the track may end meanwhile; no timer yet
    rig.idle();
    const auto fired = rig.events->take();
    ASSERT_GE(fired.size(), 2u);
    EXPECT_EQ(fired[fired.size() - 2].name, kState);
    EXPECT_EQ(fired.back(), (testing::EmittedEvent{"player://sleep-timer-fired", "null"}));
    EXPECT_EQ(rig.state().status, PlaybackStatus::Paused);
    if (!playing) {
      EXPECT_EQ(read_audio_level(), (AudioLevel{0.5f, 0.25f}));  // the timer leaves the meter alone
    }
    rig.idle(400);
    EXPECT_TRUE(rig.changes().empty());
  }
}

TEST(AudioEngine, PauseAndStopZeroTheLevel) {
  Rig rig;
  ASSERT_TRUE(rig.start());
  rig.send(PlayTracks{{rig.tone("A", 1.0)}, 0, true});
  rig.pull_secs(0.2);
  EXPECT_GT(read_audio_level().rms, 0.1f);
  rig.send(Pause{});
  EXPECT_EQ(read_audio_level(), (AudioLevel{0.0f, 0.0f}));
  rig.send(Play{});
  rig.pull_secs(0.2);
  EXPECT_GT(read_audio_level().rms, 0.1f);
  rig.send(PlayTracks{{}, 0, true});
  EXPECT_EQ(read_audio_level(), (AudioLevel{0.0f, 0.0f}));
  EXPECT_EQ(rig.state().status, PlaybackStatus::Stopped);
}

// Nothing plays: the stream is corked, so the sound card may rest. Every jump drops what the
// stream holds from before, playing or not; a pause and play keeps it, and so does a track that
// runs out into the next, so no sound is lost or repeated.
TEST(AudioEngine, TheStreamRunsOnlyWhileALoadedTrackPlays) {
  Rig rig;
  ASSERT_TRUE(rig.start());
  EXPECT_TRUE(rig.host->corked());  // an idle queue
  struct Step {
    const char* what;
    std::function<void()> act;
    bool corked;
    int discards;
  };
  const std::vector<Step> steps = {
      {"play", [&] { rig.send(PlayTracks{{rig.tone("A", 1.0), rig.tone("B", 0.1)}, 0, true}); }, false, 1},
      {"pause", [&] { rig.send(Pause{}); }, true, 1},
      {"play again", [&] { rig.send(Play{}); }, false, 1},
      {"seek while paused", [&] { rig.send(Pause{}); rig.send(Seek{0.5}); }, true, 2},
      {"play after the seek", [&] { rig.send(Play{}); }, false, 2},
      {"seek while playing", [&] { rig.send(Seek{0.2}); }, false, 3},
      {"a file that is not there yet", [&] { rig.send(PlayTracks{{rig.missing("x")}, 0, true}); }, true, 4},
      {"a track loaded paused", [&] { rig.send(PlayTracks{{rig.tone("C", 1.0), rig.tone("E", 0.1)}, 0, false}); }, true, 5},
      {"play it", [&] { rig.send(Play{}); }, false, 5},
      {"it runs out into the next", [&] { rig.play_out(); }, false, 5},
      {"the queue runs out: its end was heard, nothing to drop", [&] { rig.play_out(); }, true, 5},
      {"a new list", [&] { rig.send(PlayTracks{{rig.tone("D", 1.0)}, 0, true}); }, false, 6},
      {"cleared", [&] { rig.send(PlayTracks{{}, 0, true}); }, true, 7},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(rig.host->corked(), step.corked);
    EXPECT_EQ(rig.host->discards(), step.discards);
  }
}

// A change of the volume or of the adjustments reaches the stream at once, so that what it holds
// is rendered again now, not at its next request for sound; other commands and wakes leave it.
TEST(AudioEngine, AChangeOfTheSoundIsHandedToTheStreamAtOnce) {
  Rig rig;
  int wakes = 0;
  rig.engine->set_waker([&] { ++wakes; });
  ASSERT_TRUE(rig.start());
  struct Step {
    const char* what;
    std::function<void()> act;
    int new_settings;
  };
  const std::vector<Step> steps = {
      {"play", [&] { rig.send(PlayTracks{{rig.tone("A", 1.0)}, 0, true}); }, 0},
      {"the volume", [&] { rig.send(SetVolume{0.5f}); }, 1},
      {"the adjustments, once the loop wakes",
       [&] {
         const int before = wakes;
         publish_audio_adjustments(Regolazioni{80, 0, 0, true});
         EXPECT_EQ(wakes, before + 1);
         rig.engine->woken();
       },
       2},
      {"a seek", [&] { rig.send(Seek{0.5}); }, 2},
      {"another wake", [&] { rig.engine->woken(); }, 2},
      {"pause", [&] { rig.send(Pause{}); }, 2},
      {"the volume while paused", [&] { rig.send(SetVolume{0.7f}); }, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(rig.host->new_settings(), step.new_settings);
  }
  publish_audio_adjustments(Regolazioni{});
  rig.engine.reset();
  const int before = wakes;
  publish_audio_adjustments(Regolazioni{});
  EXPECT_EQ(wakes, before) << "an engine that is gone is not called";
}

// The stream holds sound the listener has not heard yet: the position is what was heard, the next
// track, in the sink behind the end of the one before so that it follows without a gap, is told
// once its first frame is heard, and the last track stops once its end has been heard.
TEST(AudioEngine, TheTrackShownAndItsPositionFollowWhatIsHeard) {
  Rig rig;
  rig.host->stream_delay_secs = 0.5;
  ASSERT_TRUE(rig.start());
  rig.send(PlayTracks{{rig.tone("A", 1.0), rig.tone("B", 0.8)}, 0, true});
  rig.changes();
  struct Told {
    double heard;  // seconds of sound heard since Play
    std::string track;
    double position;
  };
  std::vector<Told> told;
  std::optional<double> b_told_at;
  double pulled = 0.0;
  // 10 ms at a time, the engine doing what its loop would: the due work, and a tick every 250 ms.
  for (int step = 0; step < 250 && rig.state().status == PlaybackStatus::Playing; ++step) {
    rig.host->pull(441);
    pulled += 0.01;
    rig.engine->woken();
    rig.engine->run_due();
    if (step % 25 == 24) rig.idle();
    for (const auto& e : rig.events->take()) {
      auto v = json::parse_text(e.payload);
      ASSERT_TRUE(v);
      const double heard = pulled - 0.5;
      if (e.name == kTick) told.push_back({heard, rig.state().current_track->id, v->find("positionSecs")->as_number()});
      if (e.name == kState && v->find("currentTrack")->is_object() &&
          v->find("currentTrack")->find("id")->as_string() == "B" && !b_told_at) {
        b_told_at = heard;
      }
    }
  }
  ASSERT_TRUE(b_told_at);
  // Heard: everything pulled but the last 0.5 s; B's first frame is heard at 1.0 s, and found
  // within the 10 ms step that pulls it.
  EXPECT_GE(*b_told_at, 1.0);
  EXPECT_LE(*b_told_at, 1.02);
  ASSERT_GT(told.size(), 4u);
  for (std::size_t i = 0; i < told.size(); ++i) {
    SCOPED_TRACE(i);
    const double into_track = told[i].track == "A" ? told[i].heard : told[i].heard - 1.0;
    EXPECT_NEAR(told[i].position, std::max(into_track, 0.0), 0.015);
    if (i > 0 && told[i].track == told[i - 1].track) {
      EXPECT_GE(told[i].position, told[i - 1].position);
    }
  }
  EXPECT_EQ(rig.state().status, PlaybackStatus::Stopped);
  EXPECT_GE(pulled - 0.5, 1.8);  // B's end was heard first
  EXPECT_LE(pulled - 0.5, 1.8 + 0.26);
  EXPECT_TRUE(rig.host->corked());
}

// Next, Previous past 3 s, a seek and a track put next in the last moment of a track, while the
// next one is already in the sink behind it, act on the track heard: Next plays the following one,
// not the one after, and a track put next follows the one heard.
TEST(AudioEngine, CommandsAtTheEndOfATrackActOnTheTrackHeard) {
  struct Case {
    const char* what;
    std::function<PlayerCommand(Rig&)> command;
    std::string playing;
    double position;
    std::string then;  // the track that follows it
    // The pitch of what the output takes next: the rest of A is already held by it when only what
    // follows A changes.
    double pulled;
  };
  const std::vector<Case> cases = {
      {"next", [](Rig&) { return PlayerCommand(Next{}); }, "B", 0.0, "C", 880},
      {"a seek", [](Rig&) { return PlayerCommand(Seek{1.0}); }, "A", 1.0, "B", 440},
      {"previous past 3 s", [](Rig&) { return PlayerCommand(Previous{}); }, "A", 0.0, "B", 440},
      {"a track put next",
       [](Rig& rig) {
         QueueItem x = rig.track("X", testing::make_flac(rig.dir / "X.flac", ToneSpec{1.0, 44100, 16, 2, "sine 660", 0.5}));
         x.manual = true;
         return PlayerCommand(PlayNext{x});
       },
       "A", 3.3, "X", 660},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.host->stream_delay_secs = 0.9;
    ASSERT_TRUE(rig.start());
    auto tone = [&](const std::string& id, const char* pitch) {
      return rig.track(id, testing::make_flac(rig.dir / (id + ".flac"), ToneSpec{4.0, 44100, 16, 2, pitch, 0.5}));
    };
    rig.send(PlayTracks{{tone("A", "sine 440"), tone("B", "sine 880"), tone("C", "sine 1760")}, 0, true});
    rig.pull_secs(4.2);  // 3.3 s heard, and the whole of A taken
    rig.idle();
    ASSERT_EQ(rig.state().current_track->id, "A");
    EXPECT_NEAR(rig.state().position_secs, 3.3, 0.01);
    rig.send(c.command(rig));
    EXPECT_EQ(rig.state().current_track->id, c.playing);
    EXPECT_NEAR(rig.state().position_secs, c.position, 0.01);
    rig.host->clear_captured();
    rig.pull_secs(0.5);
    const auto heard = testing::windows(rig.host->captured());
    ASSERT_FALSE(heard.empty());
    EXPECT_NEAR(heard.front().frequency, c.pulled, 20);
    rig.idle();
    EXPECT_EQ(rig.state().current_track->id, c.playing);
    // On to its end, the engine doing what its loop would.
    for (int step = 0; step < 200 && rig.state().current_track && rig.state().current_track->id == c.playing; ++step) {
      rig.host->pull(4410);
      rig.engine->woken();
      rig.engine->run_due();
      if (step % 2 == 1) rig.idle();
    }
    ASSERT_TRUE(rig.state().current_track);
    EXPECT_EQ(rig.state().current_track->id, c.then);
  }
}

// The adjustments set before a stream's first sample are those it plays with, though the output
// was made with others.
TEST(AudioEngine, TheFirstSamplesUseTheAdjustmentsSetBeforeThem) {
  Rig rig;
  publish_audio_adjustments(Regolazioni{});  // the factory width and clarity
  ASSERT_TRUE(rig.start());
  publish_audio_adjustments(Regolazioni{0, 0, 0, false});
  // A pure side tone: the width scales all of it.
  const auto side = rig.track(
      "S", testing::make_flac(rig.dir / "side.flac", ToneSpec{1.0, 44100, 16, 2, "sine 1000 0 0 sine 1000 0 50", 0.5}));
  rig.send(PlayTracks{{side}, 0, true});
  const std::vector<float> out = rig.pull_secs(0.2);
  auto left_rms = [&](std::size_t from, std::size_t frames) {
    double sum = 0;
    for (std::size_t f = from; f < from + frames; ++f) sum += double(out[2 * f]) * out[2 * f];
    return std::sqrt(sum / double(frames));
  };
  EXPECT_NEAR(left_rms(0, 1024) / left_rms(4096, 4096), 1.0, 0.02);
  EXPECT_NEAR(left_rms(4096, 4096), 0.5 / std::sqrt(2.0), 0.01);
}

// The automatic level follows the music, not the file: between two equal tones, and after a seek,
// the gain the follower has reached goes on instead of starting again from rest.
TEST(AudioEngine, TheAutomaticLevelCarriesOverAChangeOfTrackAndASeek) {
  Rig rig;
  publish_audio_adjustments(Regolazioni{0, 0, 0, true});
  ASSERT_TRUE(rig.start());
  // A tenth of full scale: the follower doubles it over its first seconds.
  auto quiet = [&](const std::string& id) {
    return rig.track(id, testing::make_flac(rig.dir / (id + ".flac"), ToneSpec{8.0, 44100, 16, 2, "sine 1000", 0.1}));
  };
  auto db = [](double a, double b) { return 20.0 * std::log10(a / b); };
  rig.send(PlayTracks{{quiet("A"), quiet("B")}, 0, true});
  rig.pull_secs(7.4);
  const double end_of_a = testing::rms(rig.pull_secs(0.4));
  rig.play_out();
  ASSERT_EQ(rig.state().current_track->id, "B");
  const double start_of_b = testing::rms(rig.pull_secs(0.4));
  EXPECT_GT(db(end_of_a, 0.1 / std::sqrt(2.0)), 4.0);  // the follower had raised it
  EXPECT_NEAR(db(start_of_b, end_of_a), 0.0, 1.0);
  rig.pull_secs(2.0);
  const double before_seek = testing::rms(rig.pull_secs(0.4));
  rig.send(Seek{0.5});
  EXPECT_NEAR(db(testing::rms(rig.pull_secs(0.4)), before_seek), 0.0, 1.0);
  publish_audio_adjustments(Regolazioni{0, 0, 0, false});
}

// A loud track after a quiet one does not start with the quiet one's gain: its first half second
// is at the level it settles at, and the automatic level puts no more of its samples into the
// clip than the file has of its own.
TEST(AudioEngine, ALoudTrackAfterAQuietOneStartsAtItsOwnLevel) {
  const ToneSpec quiet{3.0, 44100, 16, 2, "sine 1000", 0.0945};  // −23.5 dBFS
  const ToneSpec loud{3.0, 44100, 16, 2, "pinknoise", 0.859};    // −14.5 dBFS, peaks near 0.8
  auto db = [](double a, double b) { return 20.0 * std::log10(a / b); };
  auto clipped = [](const std::vector<float>& s) {
    return std::count_if(s.begin(), s.end(), [](float x) { return std::fabs(x) > 0.85f; });
  };
  const std::size_t half_second = 44100;  // samples of two channels

  Rig off;
  ASSERT_TRUE(off.start());
  off.send(PlayTracks{{off.track("L", testing::make_flac(off.dir / "L.flac", loud))}, 0, true});
  const auto as_file = off.pull_secs(3.0);
  EXPECT_NEAR(db(testing::rms(as_file), 1.0), -14.5, 0.5);

  Rig rig;
  publish_audio_adjustments(Regolazioni{0, 0, 0, true});
  ASSERT_TRUE(rig.start());
  rig.send(PlayTracks{{rig.track("Q", testing::make_flac(rig.dir / "Q.flac", quiet)),
                       rig.track("L", testing::make_flac(rig.dir / "L.flac", loud))},
                      0, true});
  rig.play_out();
  ASSERT_EQ(rig.state().current_track->id, "L");
  const auto leveled = rig.pull_secs(3.0);
  publish_audio_adjustments(Regolazioni{0, 0, 0, false});
  const double settled = testing::rms(leveled, 3 * half_second);
  EXPECT_NEAR(db(settled, 0.14), 0.0, 1.0);  // the automatic level's aim
  EXPECT_NEAR(db(testing::rms(leveled, 0, half_second), settled), 0.0, 2.0);
  EXPECT_LE(clipped(leveled), clipped(as_file));
}

// --- the output watchdogs ---

struct ReopenCase {
  const char* what;
  bool paused;
  double at_secs;  // how far the track was pulled
  double resumed_at;
  double unheard_secs = 0.0;  // what the old stream held that was not heard yet
};

TEST(OutputWatchdog, AStreamErrorReopensAndPutsTheTrackBack) {
  const std::vector<ReopenCase> cases = {
      {"playing", false, 2.0, 2.0},
      {"paused", true, 2.0, 2.0},
      {"before one second", false, 0.8, 0.0},
      {"with sound not heard yet in the old stream", false, 2.0, 1.7, 0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log::Capture capture;
    Rig rig;
    ASSERT_TRUE(rig.start());
    rig.host->stream_delay_secs = c.unheard_secs;
    rig.send(PlayTracks{{rig.tone("A", 5.0)}, 0, true});
    rig.pull_secs(c.at_secs);
    rig.idle();  // the tick stores the position
    if (c.paused) rig.send(Pause{});
    rig.send(SetVolume{0.5f});
    rig.events->take();
    rig.host->raise_stream_error("dispositivo scollegato");
    rig.idle();
    rig.host->stream_delay_secs = 0.0;  // the new stream holds nothing yet
    EXPECT_EQ(rig.host->opened(), 2);
    EXPECT_EQ(rig.changes(), std::vector<std::string>{kState});
    const PlayerState s = rig.state();
    EXPECT_EQ(s.status, c.paused ? PlaybackStatus::Paused : PlaybackStatus::Playing);
    EXPECT_TRUE(s.loaded);
    EXPECT_NEAR(s.position_secs, c.resumed_at, 1e-6);
    EXPECT_EQ(rig.engine->sink().volume(), 0.25f);
    if (c.paused) rig.send(Play{});
    const auto heard = rig.pull_secs(0.5);
    EXPECT_NEAR(testing::rms(heard), 0.25 * 0.5 / std::sqrt(2.0), 0.005);
    EXPECT_NEAR(rig.engine->sink().position_secs(), c.resumed_at + 0.5, 1e-3);
    const auto logged = capture.of(kEngineLogTarget);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0].message, "uscita audio in errore: dispositivo scollegato");
  }
}

TEST(OutputWatchdog, TriggersInsideTheGraceWaitForItsEnd) {
  Rig rig;
  ASSERT_TRUE(rig.start());
  rig.host->raise_stream_error("primo");
  rig.idle();
  ASSERT_EQ(rig.host->opened(), 2);
  rig.host->raise_stream_error("secondo");
  rig.host->device_name = "Cuffie";
  rig.idle(19);  // 4.75 s after the reopen
  EXPECT_EQ(rig.host->opened(), 2);
  rig.idle();  // 5 s
  EXPECT_EQ(rig.host->opened(), 3);  // both triggers, one reopen
  rig.idle(20);
  EXPECT_EQ(rig.host->opened(), 3);
  EXPECT_TRUE(rig.changes().empty());  // stopped: no event
}

TEST(OutputWatchdog, AChangeOfTheDefaultDeviceNameReopens) {
  struct Case {
    std::optional<std::string> from, to;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"Uscita di prova", "Cuffie \"USB\"", R"(uscita audio cambiata: Some("Uscita di prova") -> Some("Cuffie \"USB\""))"},
      {"Uscita di prova", std::nullopt, R"(uscita audio cambiata: Some("Uscita di prova") -> None)"},
      {std::nullopt, "Altoparlanti", R"(uscita audio cambiata: None -> Some("Altoparlanti"))"},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    Rig rig;
    rig.host->device_name = c.from;
    ASSERT_TRUE(rig.start());
    rig.idle(8);
    EXPECT_EQ(rig.host->opened(), 1);
    rig.host->device_name = c.to;
    rig.idle(4);  // polled at most once a second
    EXPECT_EQ(rig.host->opened(), 2);
    const auto logged = capture.of(kEngineLogTarget);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::Info);
    EXPECT_EQ(logged[0].message, c.logged);
  }
}

TEST(OutputWatchdog, AStallIsCaughtWhenTheStreamStopsPulling) {
  log::Capture capture;
  Rig rig;
  ASSERT_TRUE(rig.start());
  rig.send(PlayTracks{{rig.tone("A", 5.0)}, 0, true});
  rig.pull_secs(1.25);
  rig.idle();  // the probe is set at 1.25 s
  rig.idle(11);  // 2.75 s without a move: not yet
  EXPECT_EQ(rig.host->opened(), 1);
  rig.idle();  // 3 whole seconds
  EXPECT_EQ(rig.host->opened(), 2);
  const auto logged = capture.of(kEngineLogTarget);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::Warn);
  EXPECT_EQ(logged[0].message, "posizione ferma a 1.2s: uscita audio non risponde");
  EXPECT_NEAR(rig.state().position_secs, 1.25, 1e-6);
}

TEST(OutputWatchdog, AFailedReopenKeepsTheOldOutput) {
  log::Capture capture;
  Rig rig;
  ASSERT_TRUE(rig.start());
  rig.send(PlayTracks{{rig.tone("A", 5.0)}, 0, true});
  rig.host->accepts = [](const StreamConfig&) { return false; };
  rig.host->raise_stream_error("guasto");
  rig.idle();
  EXPECT_EQ(rig.host->opened(), 1);
  EXPECT_TRUE(rig.host->stream_open());
  EXPECT_GT(testing::rms(rig.pull_secs(0.2)), 0.1);  // the old stream still plays
  const auto logged = capture.of(kEngineLogTarget);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].message, "riapertura dell'uscita audio fallita: configurazione rifiutata: 44100");
}

}  // namespace
}  // namespace orvalin
