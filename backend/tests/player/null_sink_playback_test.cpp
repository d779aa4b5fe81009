// The real engine on the real sound server: scripts/test starts a PulseAudio daemon whose default
// output is a null sink, and parec records that sink's monitor while the engine plays.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "audio/pulse/pulse_audio_host.hpp"
#include "audio_fixtures.hpp"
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
    static const FolderDataDirs no_data("/nonexistent/orvalin-test");
    EngineEnvironment env;
    env.host = host_;
    env.dirs = &no_data;
    player_ = std::make_unique<PlayerHandle>(AppHandle(nullptr), make_engine(env));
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
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      if (player_->snapshot().position_secs >= secs) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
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
      heard.push_back(x.frequency);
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

// Another default output appears: the engine follows it and the track goes on there.
TEST_F(NullSinkPlayback, ANewDefaultOutputTakesTheSoundWhereItWas) {
  const auto flac = testing::make_flac(dir_ / "tono.flac", ToneSpec{10.0, 44100, 16, 2, "sine 1000", 0.5});
  ASSERT_TRUE(player_->send(PlayTracks{{item(flac)}, 0, true}));
  ASSERT_TRUE(wait_until_position(1.5));
  const std::string module = dir_ / "module";
  ASSERT_EQ(std::system(("pactl load-module module-null-sink sink_name=orvalin_other > '" + module + "'").c_str()), 0);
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

}  // namespace
}  // namespace orvalin
