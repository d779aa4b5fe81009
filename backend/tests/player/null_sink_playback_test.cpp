// The real engine on the real sound server: scripts/test starts a PulseAudio daemon whose default
// output is a null sink, and parec records that sink's monitor while the engine plays.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/services/pulse_audio_host.hpp"
#include "tone_files.hpp"
#include "eventually.hpp"
#include "player/audio_adjustments.hpp"
#include "player/player_handle.hpp"
#include "sink_recording.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using namespace std::chrono_literals;
using testing::ToneSpec;
using testing::kRecordRate;
using testing::Recording;
using testing::windows;

class NullSinkPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = make_pulse_audio_host();
    if (!host_->default_config()) {
      if (std::getenv("ORVALIN_SOUND_SERVER_REQUIRED")) FAIL() << "the test sound server does not answer";
      GTEST_SKIP() << "no sound server (scripts/test starts one)";
    }
    monitor_ = *host_->default_device_name() + ".monitor";
    publish_audio_adjustments(Regolazioni{0, 0, 0, false});
    restart_player();
  }

  QueueItem item(const std::filesystem::path& path) {
    QueueItem i;
    i.id = path.stem().string();
    i.title = i.id;
    i.path = path;
    return i;
  }
  // Real time passes here: the sound server plays in it.
  bool wait_until_position(double secs) {
    return testing::eventually([&] { return player_->snapshot().position_secs >= secs; });
  }

  void restart_player() {
    player_.reset();
    static const FolderDataDirs no_data("/nonexistent/orvalin-test");
    EngineEnvironment env;
    env.host = host_;
    env.dirs = &no_data;
    player_ = std::make_unique<PlayerHandle>(AppHandle(nullptr), make_engine(env));
  }

  testing::TempDir dir_;
  std::shared_ptr<AudioHost> host_;
  std::string monitor_;
  std::unique_ptr<PlayerHandle> player_;
};

TEST_F(NullSinkPlayback, TheHostReadsTheNullSinkAsTheDefaultOutput) {
  EXPECT_EQ(host_->default_device_name(), "orvalin_null");
  EXPECT_EQ(host_->default_config()->channels, 2u);
  const auto ranges = host_->supported_ranges();
  ASSERT_TRUE(ranges);
  ASSERT_EQ(ranges->size(), 1u);
  EXPECT_LT((*ranges)[0].min_rate, 44100u);
}

TEST_F(NullSinkPlayback, AToneSoundsAtItsLevelAndAPauseIsAGap) {
  const auto flac = testing::make_flac(dir_ / "tono.flac", ToneSpec{6.0, 44100, 16, 2, "sine 1000", 0.5});
  Recording rec(monitor_, dir_ / "tono.raw");
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(rec.wait_for_data());
  ASSERT_TRUE(player_->send(PlayTracks{{item(flac)}, 0, true}));
  ASSERT_TRUE(wait_until_position(1.0));
  ASSERT_TRUE(player_->send(Pause{}));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(player_->send(Play{}));
  ASSERT_TRUE(wait_until_position(2.0));
  const auto w = windows(rec.stop_and_read());

  std::vector<double> loud;
  std::size_t longest_gap = 0, gap = 0;
  bool sounded = false;
  std::size_t on_pitch = 0;  // a window cut by a scheduling hiccup of a loaded machine may read off pitch
  for (const auto& x : w) {
    if (x.rms > 0.1) {
      loud.push_back(x.rms);
      if (sounded) longest_gap = std::max(longest_gap, gap);
      sounded = true;
      gap = 0;
      if (std::abs(x.frequency - 1000.0) <= 25.0) ++on_pitch;
    } else if (x.rms < 0.001) {
      ++gap;
    }
  }
  ASSERT_GE(loud.size(), 30u);
  EXPECT_GE(on_pitch * 10, loud.size() * 9);
  std::sort(loud.begin(), loud.end());
  EXPECT_NEAR(loud[loud.size() / 2], 0.5 / std::sqrt(2.0), 0.015);
  // The pause lasted a second: a silence of at least 0.7 s between two stretches of tone.
  EXPECT_GE(longest_gap, 14u);
}

TEST_F(NullSinkPlayback, ASeekLandsOnTheRightPartOfASweep) {
  // 24-bit at 48 kHz, converted to the output's 44.1 kHz; the pitch tells the time: 200 Hz + 400 Hz a second.
  const auto flac = testing::make_flac(dir_ / "sweep.flac", ToneSpec{10.0, 48000, 24, 2, "sine 200:4200", 0.5});
  Recording rec(monitor_, dir_ / "sweep.raw");
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(rec.wait_for_data());
  ASSERT_TRUE(player_->send(PlayTracks{{item(flac)}, 0, true}));
  ASSERT_TRUE(wait_until_position(0.6));
  ASSERT_TRUE(player_->send(Seek{7.0}));
  ASSERT_TRUE(wait_until_position(7.6));
  const auto w = windows(rec.stop_and_read());

  std::vector<double> heard, levels;
  for (const auto& x : w) {
    if (x.rms > 0.1) {
      // The pitch of a window cut by a hiccup tells nothing of where the track is.
      if (!x.cut) heard.push_back(x.frequency);
      levels.push_back(x.rms);
    }
  }
  ASSERT_GE(heard.size(), 15u);
  std::sort(levels.begin(), levels.end());
  EXPECT_NEAR(levels[levels.size() / 2], 0.5 / std::sqrt(2.0), 0.015);
  std::size_t jump = 0;
  while (jump < heard.size() && heard[jump] < 800.0) ++jump;
  ASSERT_GE(jump, 5u);
  ASSERT_LT(jump + 5, heard.size());
  // Right after the seek: about 3000 Hz, 7 s into the sweep; nothing of the part skipped.
  const double landed = heard[jump + 1];
  EXPECT_NEAR(landed, 3000.0, 120.0);
  for (std::size_t i = jump + 1; i < heard.size(); ++i) EXPECT_GT(heard[i], 2850.0) << "window " << i;
}

// A FIFO with no writer where a scanned track was: the player keeps answering, and gives the
// file up at its limit for the next track, which sounds.
TEST_F(NullSinkPlayback, AFifoInPlaceOfATrackNeitherFreezesThePlayerNorPlays) {
  const auto fifo = dir_ / "scanned.mp3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto flac = testing::make_flac(dir_ / "tono.flac", ToneSpec{4.0, 44100, 16, 2, "sine 1000", 0.5});
  ASSERT_TRUE(player_->send(PlayTracks{{item(fifo), item(flac)}, 0, true}));
  ASSERT_TRUE(player_->send(SetVolume{0.5f}));
  EXPECT_TRUE(testing::eventually([&] { return player_->snapshot().volume == 0.5f; }, 1s));
  ASSERT_TRUE(player_->send(Pause{}));
  EXPECT_TRUE(testing::eventually([&] { return player_->snapshot().status == PlaybackStatus::Paused; }, 1s));
  ASSERT_TRUE(player_->send(Play{}));
  ASSERT_TRUE(testing::eventually([&] {
    const PlayerState s = player_->snapshot();
    return s.current_track && s.current_track->id == "tono" && s.loaded;
  }, 5s));
  EXPECT_TRUE(wait_until_position(0.5));
}

// Two files cut from one tone, one after the other: the second follows the first as the tone ran
// before the cut, with no silence and no step between them.
TEST_F(NullSinkPlayback, TwoFilesCutFromOneToneFollowWithoutAGap) {
  const auto whole = testing::make_wav(dir_ / "intero.wav", ToneSpec{3.0, 44100, 16, 2, "sine 1000", 0.5});
  std::vector<QueueItem> halves;
  for (const auto& [name, trim] : {std::pair{"prima", "trim 0 66150s"}, std::pair{"seconda", "trim 66150s"}}) {
    const auto wav = dir_ / (std::string(name) + ".wav");
    const auto flac = dir_ / (std::string(name) + ".flac");
    testing::run_tool("sox -D " + testing::quoted(whole) + " " + testing::quoted(wav) + " " + trim);
    testing::run_tool("flac --silent --force -o " + testing::quoted(flac) + " " + testing::quoted(wav));
    halves.push_back(item(flac));
  }
  Recording rec(monitor_, dir_ / "giunta.raw");
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(rec.wait_for_data());
  ASSERT_TRUE(player_->send(PlayTracks{halves, 0, true}));
  ASSERT_TRUE(testing::eventually([&] { return player_->snapshot().history.size() == 1; }));
  ASSERT_TRUE(wait_until_position(1.0));
  const auto left = testing::channel(rec.stop_and_read(), 2, 0);

  std::size_t first = 0;
  while (first < left.size() && std::fabs(left[first]) < 0.1f) ++first;
  std::size_t last = left.size();
  while (last > first && std::fabs(left[last - 1]) < 0.1f) --last;
  ASSERT_GT(last - first, kRecordRate * 2);  // the first half and the start of the second
  // Inside the tone, away from where it starts and stops.
  std::size_t silence = 0, run = 0;
  float step = 0.0f;
  for (std::size_t i = first + kRecordRate / 100; i + kRecordRate / 100 < last; ++i) {
    run = std::fabs(left[i]) < 1e-3f ? run + 1 : 0;
    silence = std::max(silence, run);
    step = std::max(step, std::fabs(left[i] - left[i - 1]));
  }
  EXPECT_LE(silence, kRecordRate / 50) << "the longest silence, in samples";
  // A 1 kHz tone at 0.5 moves at most 0.071 from one sample to the next; a cut moves more.
  EXPECT_LT(step, 0.09f);
}

// Another default output appears: the engine follows it and the track goes on there.
TEST_F(NullSinkPlayback, ANewDefaultOutputTakesTheSoundWhereItWas) {
  const auto flac = testing::make_flac(dir_ / "tono.flac", ToneSpec{10.0, 44100, 16, 2, "sine 1000", 0.5});
  ASSERT_TRUE(player_->send(PlayTracks{{item(flac)}, 0, true}));
  ASSERT_TRUE(wait_until_position(1.5));
  const std::string module = dir_ / "module";
  ASSERT_EQ(std::system(("pactl load-module module-null-sink sink_name=orvalin_other norewinds=1 > '" + module + "'").c_str()), 0);
  struct Restore {
    std::string module;
    ~Restore() {
      if (std::system("pactl set-default-sink orvalin_null") != 0 ||
          std::system(("pactl unload-module $(cat '" + module + "')").c_str()) != 0) {
        ADD_FAILURE() << "the test sound server was not put back";
      }
    }
  } restore{module};
  Recording rec("orvalin_other.monitor", dir_ / "other.raw");
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(rec.wait_for_data());
  ASSERT_EQ(std::system("pactl set-default-sink orvalin_other"), 0);
  const double switched_at = player_->snapshot().position_secs;
  ASSERT_TRUE(wait_until_position(switched_at + 2.5));
  const auto w = windows(rec.stop_and_read());
  std::size_t loud = 0;
  for (const auto& x : w) loud += x.rms > 0.3 ? 1 : 0;
  EXPECT_GE(loud, 20u);  // at least a second of the tone on the new output
  EXPECT_GT(player_->snapshot().position_secs, switched_at + 2.0);  // it went on, not from the start
}

// A null sink of the run's server with another layout, the default output while it lives.
class ExtraSink {
 public:
  ExtraSink(const std::string& name, unsigned channels, const std::string& map, const std::filesystem::path& dir,
            bool make_default = true)
      : name_(name), id_file_((dir / (name + ".module")).string()) {
    const std::string load = "pactl load-module module-null-sink norewinds=1 sink_name=" + name + " channels=" +
                             std::to_string(channels) + " channel_map=" + map + " > '" + id_file_ + "'";
    loaded_ = std::system(load.c_str()) == 0 && (!make_default || this->make_default());
  }
  bool make_default() const { return std::system(("pactl set-default-sink " + name_).c_str()) == 0; }
  ~ExtraSink() {
    if (std::system("pactl set-default-sink orvalin_null") != 0 ||
        std::system(("pactl unload-module $(cat '" + id_file_ + "')").c_str()) != 0) {
      ADD_FAILURE() << "the test sound server was not put back";
    }
  }
  bool loaded() const { return loaded_; }

 private:
  std::string name_;
  std::string id_file_;
  bool loaded_ = false;
};

// The frequency over `samples` frames of a mono signal from `from`, by its rising zero crossings
// placed between samples: fine enough to read a sweep's place to a millisecond.
double crossing_frequency(const std::vector<float>& mono, std::size_t from, std::size_t samples) {
  double first = -1.0, last = -1.0;
  std::size_t crossings = 0;
  for (std::size_t i = from + 1; i < std::min(mono.size(), from + samples); ++i) {
    if (mono[i - 1] < 0.0f && mono[i] >= 0.0f) {
      const double at = double(i - 1) + double(-mono[i - 1]) / double(mono[i] - mono[i - 1]);
      if (crossings == 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : double(crossings - 1) * kRecordRate / (last - first);
}

// The switch cuts the sound once: the track goes on from the moment last heard before the cut,
// neither ahead of it (a skip) nor behind it (a repeat). A sweep of 1000 Hz a second tells the
// track's time on both sides of the cut. The server moves the old stream to the new default
// output, where it plays until the engine opens its new stream.
TEST_F(NullSinkPlayback, ANewDefaultOutputGoesOnWhereTheSoundWasHeard) {
  const auto flac = testing::make_flac(dir_ / "sweep.flac", ToneSpec{10.0, 44100, 16, 2, "sine 200:10200", 0.5});
  const ExtraSink other("orvalin_other", 2, "front-left,front-right", dir_.path(), false);
  ASSERT_TRUE(other.loaded());
  Recording rec("orvalin_other.monitor", dir_ / "other.raw");
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(rec.wait_for_data());
  ASSERT_TRUE(player_->send(PlayTracks{{item(flac)}, 0, true}));
  ASSERT_TRUE(wait_until_position(2.0));
  ASSERT_TRUE(other.make_default());
  const double switched_at = player_->snapshot().position_secs;
  ASSERT_TRUE(wait_until_position(switched_at + 2.5));
  const auto left = testing::channel(rec.stop_and_read(), 2, 0);

  // The cut: the first stretch of 2 ms of silence after the sound began on this output.
  std::size_t at = 0;
  while (at < left.size() && std::fabs(left[at]) < 0.01f) ++at;
  std::size_t cut = 0, quiet = 0;
  for (std::size_t i = at; i < left.size() && cut == 0; ++i) {
    quiet = std::fabs(left[i]) < 1e-3f ? quiet + 1 : 0;
    if (quiet == kRecordRate / 500) cut = i + 1 - quiet;
  }
  const std::size_t window = kRecordRate / 100;
  // Without a cut here the old stream never played on this output: nothing to compare it with.
  if (cut <= at + window) GTEST_SKIP() << "the engine reopened before the server moved the old stream here";
  std::size_t back = cut;
  while (back < left.size() && std::fabs(left[back]) < 0.01f) ++back;
  ASSERT_LT(back + window, left.size());
  const double before = crossing_frequency(left, cut - window, window);
  const double after = crossing_frequency(left, back, window);
  // The two windows' middles lie 10 ms of track apart when the sound goes on where it was cut.
  const double jump = (after - before) / 1000.0 - 0.010;
  EXPECT_NEAR(jump, 0.0, 0.010) << "before " << before << " Hz, after " << after << " Hz";
}

// A change of the sliders reaches the sound already handed to the output, not only what comes
// after it: heard some tens of milliseconds after it is made (the benchmark measures how many).
TEST_F(NullSinkPlayback, TheSlidersReachTheSoundAtOnce) {
  // Pure side: the width of spazialita scales all of it.
  const auto flac = testing::make_flac(dir_ / "lato.flac", ToneSpec{8.0, 44100, 16, 2, "sine 1000 0 0 sine 1000 0 50", 0.2});
  Recording rec(monitor_, dir_ / "lato.raw");
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(rec.wait_for_data());
  ASSERT_TRUE(player_->send(PlayTracks{{item(flac)}, 0, true}));
  ASSERT_TRUE(wait_until_position(1.5));
  struct Change {
    const char* what;
    std::function<void()> make;
    double factor;  // of the level before it
  };
  const std::vector<Change> changes = {
      {"spazialita 0 to 100", [] { publish_audio_adjustments(Regolazioni{100, 0, 0, false}); }, 2.2},
      {"volume 1 to 0.5", [&] { ASSERT_TRUE(player_->send(SetVolume{0.5f})); }, 0.25},
      {"volume 0.5 to 0.48", [&] { ASSERT_TRUE(player_->send(SetVolume{0.48f})); }, 0.92},
  };
  std::vector<std::size_t> asked_at;
  for (const auto& c : changes) {
    asked_at.push_back(rec.frames_so_far());
    c.make();
    ASSERT_TRUE(wait_until_position(player_->snapshot().position_secs + 1.0));
  }
  const auto left = testing::channel(rec.stop_and_read(), 2, 0);
  const std::size_t window = kRecordRate / 500;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(changes[i].what);
    const std::size_t at = asked_at[i];
    ASSERT_GT(at, 2 * window);
    const double before = testing::rms(left, at - 20 * window, at);
    const double middle = before * (1.0 + changes[i].factor) / 2.0;
    std::size_t heard = at;
    auto crossed = [&](double level) { return changes[i].factor > 1.0 ? level > middle : level < middle; };
    while (heard + window < left.size() && !crossed(testing::rms(left, heard, heard + window))) heard += window;
    ASSERT_LT(heard + window, left.size()) << "never heard";
    EXPECT_LT(double(heard - at) / kRecordRate, 0.15);
  }
  // Where the sound held was replaced, it goes on without a jump: from one sample to the next a
  // 1000 Hz tone of amplitude 0.11 moves less than 0.016.
  const std::size_t last = asked_at.back();
  float step = 0.0f;
  for (std::size_t i = last; i < std::min(left.size(), last + kRecordRate / 2); ++i) step = std::max(step, std::fabs(left[i] - left[i - 1]));
  EXPECT_LT(step, 0.02f);
}

// The last item of the queue is heard to its end: its stop waits for the sound the output holds.
TEST_F(NullSinkPlayback, TheLastTrackIsHeardWhole) {
  const auto flac = testing::make_flac(dir_ / "tono.flac", ToneSpec{2.0, 44100, 16, 2, "sine 1000", 0.5});
  Recording rec(monitor_, dir_ / "tono.raw");
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(rec.wait_for_data());
  ASSERT_TRUE(player_->send(PlayTracks{{item(flac)}, 0, true}));
  ASSERT_TRUE(wait_until_position(0.5));
  ASSERT_TRUE(testing::eventually([&] { return player_->snapshot().status == PlaybackStatus::Stopped; }, 10s));
  ASSERT_TRUE(rec.wait_for_more(kRecordRate / 5));
  const auto left = testing::channel(rec.stop_and_read(), 2, 0);
  std::size_t first = 0;
  while (first < left.size() && std::fabs(left[first]) < 0.01f) ++first;
  std::size_t last = left.size();
  while (last > first && std::fabs(left[last - 1]) < 0.01f) --last;
  EXPECT_NEAR(double(last - first) / kRecordRate, 2.0, 0.010);
}

// A queue change while the end of the track playing is already in the server's buffer, and the
// next track behind it: the track plays on sample for sample as its decode, and what follows it is
// what the queue now says.
TEST_F(NullSinkPlayback, AQueueChangeInATracksLastSecondsLeavesItsSoundUntouched) {
  struct Case {
    const char* what;
    std::function<PlayerCommand(const QueueItem& x)> command;
    double then;  // the pitch heard after the track, 0 for silence
  };
  const std::vector<Case> cases = {
      {"play next", [](const QueueItem& x) { return PlayerCommand(PlayNext{x}); }, 660},
      {"move", [](const QueueItem&) { return PlayerCommand(MoveQueueItem{2, 1}); }, 1320},
      {"enqueue", [](const QueueItem& x) { return PlayerCommand(Enqueue{x}); }, 440},
      {"clear", [](const QueueItem&) { return PlayerCommand(ClearQueue{}); }, 0},
  };
  // An odd pitch: a piece of it repeated or skipped breaks its phase.
  const auto a_wav = testing::make_wav(dir_ / "a.wav", ToneSpec{3.0, 44100, 16, 2, "sine 997", 0.5});
  const auto a = dir_ / "a.flac";
  testing::run_tool("flac --silent --force -o " + testing::quoted(a) + " " + testing::quoted(a_wav));
  const auto b = testing::make_flac(dir_ / "b.flac", ToneSpec{1.0, 44100, 16, 2, "sine 440", 0.5});
  const auto c = testing::make_flac(dir_ / "c.flac", ToneSpec{1.0, 44100, 16, 2, "sine 1320", 0.5});
  const auto x = testing::make_flac(dir_ / "x.flac", ToneSpec{1.0, 44100, 16, 2, "sine 660", 0.5});
  testing::run_tool("sox " + testing::quoted(a_wav) + " -t f32 " + testing::quoted(dir_ / "a.f32"));
  std::vector<float> decode;
  {
    std::ifstream in(dir_ / "a.f32", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    decode.resize(bytes.size() / sizeof(float));
    std::memcpy(decode.data(), bytes.data(), decode.size() * sizeof(float));
  }
  const std::vector<float> a_left = testing::channel(decode, 2, 0);
  ASSERT_EQ(a_left.size(), 3u * kRecordRate);

  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    restart_player();
    Recording rec(monitor_, dir_ / "coda.raw");
    ASSERT_TRUE(rec.started());
    ASSERT_TRUE(rec.wait_for_data());
    ASSERT_TRUE(player_->send(PlayTracks{{item(a), item(b), item(c)}, 0, true}));
    // The last 1.3 s of the track, and the start of the next one, are in the server's buffer.
    ASSERT_TRUE(wait_until_position(1.7));
    ASSERT_TRUE(player_->send(cs.command(item(x))));
    ASSERT_TRUE(testing::eventually([&] {
      const PlayerState s = player_->snapshot();
      return s.status == PlaybackStatus::Stopped || (s.current_track && s.current_track->id != "a");
    }, 10s));
    ASSERT_TRUE(rec.wait_for_more(kRecordRate / 2));
    const std::vector<float> left = testing::channel(rec.stop_and_read(), 2, 0);

    std::size_t first = 0;
    while (first < left.size() && std::fabs(left[first]) < 1e-4f) ++first;
    ASSERT_GT(left.size(), first + a_left.size() + kRecordRate / 5);
    std::size_t differ = 0;
    std::optional<std::size_t> first_differ;
    for (std::size_t i = 0; i < a_left.size(); ++i) {
      if (std::fabs(left[first + i] - a_left[i]) > 2.0f / 32768) {
        ++differ;
        if (!first_differ) first_differ = i;
      }
    }
    EXPECT_EQ(differ, 0u) << "from frame " << first_differ.value_or(0);
    const std::vector<float> after(left.begin() + static_cast<std::ptrdiff_t>(first + a_left.size() + kRecordRate / 20),
                                   left.begin() + static_cast<std::ptrdiff_t>(first + a_left.size() + kRecordRate / 5));
    if (cs.then == 0) {
      EXPECT_LT(testing::rms(after), 1e-3);
    } else {
      EXPECT_NEAR(testing::frequency(after, kRecordRate), cs.then, 20);
    }
  }
}

// Level and pitch of one channel of a many-channel recording, past its first half second of sound.
std::pair<double, double> heard_on(const std::vector<float>& recording, unsigned channels, unsigned c) {
  const auto samples = testing::channel(recording, channels, c);
  std::size_t start = 0;
  while (start < samples.size() && std::fabs(samples[start]) < 0.01f) ++start;
  start += kRecordRate / 2;
  if (start + kRecordRate > samples.size()) return {0.0, 0.0};
  const std::vector<float> part(samples.begin() + start, samples.begin() + start + kRecordRate);
  return {testing::rms(part), testing::frequency(part, kRecordRate)};
}

// A stereo track on 4- and 6-channel outputs (the layouts HDMI receivers and USB cards offer): the
// left tone on the front left speaker, the right tone on the front right, neither lost.
TEST_F(NullSinkPlayback, OnSurroundOutputsEachSideSoundsOnItsOwnSpeaker) {
  const auto flac = testing::make_flac(dir_ / "lr.flac", ToneSpec{4.0, 44100, 16, 2, "sine 440 sine 1000", 0.5});
  struct Layout {
    const char* sink;
    unsigned channels;
    const char* map;
    unsigned front_left, front_right;
  };
  for (const Layout l : {Layout{"orvalin_quad", 4, "front-left,front-center,front-right,rear-center", 0, 2},
                         Layout{"orvalin_surround", 6, "front-left,front-right,front-center,lfe,rear-left,rear-right", 0, 1}}) {
    SCOPED_TRACE(l.sink);
    ExtraSink sink(l.sink, l.channels, l.map, dir_.path());
    ASSERT_TRUE(sink.loaded());
    restart_player();
    Recording rec(std::string(l.sink) + ".monitor", dir_ / (std::string(l.sink) + ".raw"), l.channels, l.map);
    ASSERT_TRUE(rec.started());
    ASSERT_TRUE(rec.wait_for_data());
    ASSERT_TRUE(player_->send(PlayTracks{{item(flac)}, 0, true}));
    ASSERT_TRUE(wait_until_position(2.5));
    const auto recording = rec.stop_and_read();
    const auto [left_level, left_pitch] = heard_on(recording, l.channels, l.front_left);
    const auto [right_level, right_pitch] = heard_on(recording, l.channels, l.front_right);
    EXPECT_GT(left_level, 0.2);
    EXPECT_NEAR(left_pitch, 440.0, 10.0);
    EXPECT_GT(right_level, 0.2);
    EXPECT_NEAR(right_pitch, 1000.0, 10.0);
    player_.reset();
  }
}

// A seek far into a long MP3 is read on the feeder thread while the output goes on: what a
// listener hears has no gap beyond the moment the new place takes to read.
TEST_F(NullSinkPlayback, ASeekFarIntoALongMp3LeavesNoLongGap) {
  const auto mp3 = testing::make_mp3(dir_ / "lungo.mp3", ToneSpec{90.0, 44100, 16, 2, "sine 1000", 0.5});
  Recording rec(monitor_, dir_ / "lungo.raw");
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(rec.wait_for_data());
  ASSERT_TRUE(player_->send(PlayTracks{{item(mp3)}, 0, true}));
  ASSERT_TRUE(wait_until_position(1.0));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(player_->send(Seek{85.0}));
  ASSERT_TRUE(wait_until_position(85.05));
  const double seek_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  ASSERT_TRUE(wait_until_position(86.0));
  const auto w = windows(rec.stop_and_read());
  std::size_t first = 0;
  while (first < w.size() && w[first].rms < 0.1) ++first;
  std::size_t last = w.size();
  while (last > first && w[last - 1].rms < 0.1) --last;
  std::size_t longest = 0, run = 0;
  for (std::size_t i = first; i < last; ++i) {
    run = w[i].rms < 0.1 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // Windows of 50 ms; one more for a window cut in two by the gap.
  EXPECT_LE(double(longest) * 0.05, seek_secs + 0.1) << "the seek took " << seek_secs << " s";
}

// The pid's thread of the given name: its wake-ups so far, from /proc.
long wake_ups_of(const std::string& thread_name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != thread_name) continue;
    std::ifstream status(task.path() / "status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::stol(line.substr(line.find(':') + 1));
      }
    }
    return total;
  }
  return -1;
}

std::string sink_inputs() {
  std::string out;
  if (FILE* p = popen("pactl list sink-inputs", "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// Paused, the stream is corked: the output thread sleeps and the sound card may rest.
TEST_F(NullSinkPlayback, APausedStreamIsCorkedAndItsThreadSleeps) {
  const auto flac = testing::make_flac(dir_ / "tono.flac", ToneSpec{10.0, 44100, 16, 2, "sine 1000", 0.5});
  ASSERT_TRUE(player_->send(PlayTracks{{item(flac)}, 0, true}));
  ASSERT_TRUE(wait_until_position(0.5));
  EXPECT_NE(sink_inputs().find("Corked: no"), std::string::npos);
  ASSERT_TRUE(player_->send(Pause{}));
  std::this_thread::sleep_for(300ms);  // the cork's round trip, and writes already asked for
  EXPECT_NE(sink_inputs().find("Corked: yes"), std::string::npos);
  const long before = wake_ups_of(kOutputThreadName);
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(2s);
  const long woke = wake_ups_of(kOutputThreadName) - before;
  EXPECT_LE(woke, 10);  // playing, it wakes some 40 times a second
  ASSERT_TRUE(player_->send(Play{}));
  EXPECT_TRUE(wait_until_position(1.0));
}

}  // namespace
}  // namespace orvalin
