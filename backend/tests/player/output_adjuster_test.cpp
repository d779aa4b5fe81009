// The adjustments as the engine runs them: the last stage of a sink, pulled the way a sound server
// host pulls it, from a fresh start.
#include "player/output_adjuster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "audio/playback_sink.hpp"
#include "player/audio_adjustments.hpp"
#include "sample_sources.hpp"

namespace orvalin {
namespace {

using namespace testing_audio;

constexpr std::uint32_t kRate = 44100;
constexpr StreamConfig kOutput{kRate, 2};

class PlayerOutputAdjuster : public ::testing::Test {
 protected:
  void TearDown() override { publish_audio_adjustments(Regolazioni{}); }
};

// A sink with the stage the engine gives it, on a mixer no one has pulled yet.
struct FreshOutput {
  Mixer mixer{kOutput};
  std::shared_ptr<Sink> sink = mixer.new_sink();

  FreshOutput() {
    sink->set_output_stage(std::make_unique<OutputAdjuster>(kOutput, sink->history_slots(), std::make_shared<LevelFollower>()));
  }
  void append(std::vector<float> stereo) {
    ASSERT_TRUE(sink->append(std::make_unique<VectorSource>(std::move(stereo), 2, kRate)));
  }
  // One request of a host that holds nothing unplayed: settings changed since the last frame
  // handed out are first applied to what it holds, as the sound server host does.
  std::vector<float> request(std::size_t frames) {
    if (mixer.settings_changed()) {
      float none[2];
      mixer.render_again(none, 0);
    }
    std::vector<float> out(frames * 2);
    mixer.render_waiting(out.data(), frames);
    return out;
  }
};

// The first frames of the first track after a start go through the adjustments published before
// it exactly as a later frame does, and as a track's own source gives them.
TEST_F(PlayerOutputAdjuster, FirstTrackAfterAStartFollowsTheAdjustmentsFromFrameZero) {
  constexpr std::size_t kFrames = 3 * 4096;
  for (const Regolazioni settings : {Regolazioni{100, 100, 100, false}, Regolazioni{35, 0, 25, false},
                                     Regolazioni{0, 100, 0, false}, Regolazioni{0, 0, 100, false}}) {
    SCOPED_TRACE(std::to_string(settings.spazialita) + "/" + std::to_string(settings.bassi) + "/" +
                 std::to_string(settings.chiarezza));
    publish_audio_adjustments(settings);
    const auto in = noise(2 * kFrames, 0.5f, 3);
    FreshOutput output;
    output.append(in);
    std::vector<float> out;
    for (std::size_t done = 0; done < kFrames; done += 441) {
      const auto part = output.request(std::min<std::size_t>(441, kFrames - done));
      out.insert(out.end(), part.begin(), part.end());
    }
    auto formula = adjust(in, 2);
    const auto expected = pull_all(*formula);
    std::size_t first_wrong = out.size();
    float worst = 0.0f;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const float error = std::fabs(out[i] - expected[i]);
      if (error > 1e-6f && first_wrong == out.size()) first_wrong = i;
      worst = std::max(worst, error);
    }
    EXPECT_EQ(first_wrong, out.size()) << "first wrong frame " << first_wrong / 2 << ", worst error " << worst;
    const float peak = *std::max_element(out.begin(), out.begin() + 2 * 4096, [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    const float expected_peak = *std::max_element(expected.begin(), expected.begin() + 2 * 4096,
                                                  [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_FLOAT_EQ(std::fabs(peak), std::fabs(expected_peak)) << "peak of the first 4096 frames";
  }
}

// A 1 kHz tone in both channels, one stretch after another, each at its own RMS.
struct Stretch {
  float rms;
  double secs;
};
std::vector<float> tone(const std::vector<Stretch>& stretches) {
  std::vector<float> out;
  std::size_t frame = 0;
  for (const Stretch& s : stretches) {
    const float amplitude = s.rms * std::numbers::sqrt2_v<float>;
    const auto end = frame + static_cast<std::size_t>(s.secs * kRate);
    for (; frame < end; ++frame) {
      const float v = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * double(frame) / kRate));
      out.insert(out.end(), {v, v});
    }
  }
  return out;
}

float db(float ratio) { return 20.0f * std::log10(ratio); }

// The level every track's start is heard at, and the music after a short accent: near the level
// the levelling settles at for it, whatever came before.
TEST_F(PlayerOutputAdjuster, LevellingHoldsEachTracksStartAndTheMusicAfterAnAccentNearItsSettledLevel) {
  constexpr float kQuiet = 0.0668f;    // −23.5 dBFS: a gain of 2.1 settles it
  constexpr float kLoud = 0.188f;      // −14.5 dBFS: 0.74
  constexpr float kSoft = 0.02f;       // −34 dBFS: the gain stops at 2.2
  constexpr float kUnder = 0.0224f;    // a −30 dBFS peak
  constexpr float kAccent = 0.224f;    // a −10 dBFS peak
  struct Case {
    const char* what;
    std::vector<std::vector<Stretch>> tracks;
    double from_secs, to_secs;  // checked, in the last track
    float low_db, high_db;      // each 0.1 s there against its settled level
  };
  const std::vector<Case> cases = {
      {"quiet, first after a start", {{{kQuiet, 0.6}}}, 0.0, 0.5, -2.0f, 2.0f},
      {"loud, first after a start", {{{kLoud, 0.6}}}, 0.0, 0.5, -2.0f, 2.0f},
      {"below the gain's reach, first after a start", {{{kSoft, 0.6}}}, 0.0, 0.5, -2.0f, 2.0f},
      {"loud after quiet", {{{kQuiet, 1.5}}, {{kLoud, 0.6}}}, 0.0, 0.5, -2.0f, 2.0f},
      {"quiet after loud", {{{kLoud, 1.5}}, {{kQuiet, 0.6}}}, 0.0, 0.5, -2.0f, 2.0f},
      {"a second's accent", {{{kUnder, 1.5}, {kAccent, 1}, {kUnder, 3}}}, 2.5, 5.5, -3.0f, 2.0f},
  };
  publish_audio_adjustments({0, 0, 0, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshOutput output;
    std::vector<float> last;
    for (const auto& track : c.tracks) {
      const auto in = tone(track);
      output.append(in);
      last = output.request(in.size() / 2);
    }
    for (float s : last) ASSERT_LE(std::fabs(s), 0.85f) << "in the soft clip";
    const auto& stretches = c.tracks.back();
    const std::size_t window = kRate / 10;
    for (std::size_t from = static_cast<std::size_t>(c.from_secs * kRate); from + window <= c.to_secs * kRate; from += window) {
      // The stretch the window is in, and the level the levelling settles that stretch at.
      double start = 0.0;
      std::size_t i = 0;
      while (i + 1 < stretches.size() && (start + stretches[i].secs) * kRate <= from) start += stretches[i++].secs;
      const float rms_in = stretches[i].rms;
      const float settled = rms_in * std::clamp(0.14f / rms_in, 0.7f, 2.2f);
      double sum = 0.0;
      for (std::size_t f = from; f < from + window; ++f) sum += double(last[2 * f]) * last[2 * f];
      const float level = db(static_cast<float>(std::sqrt(sum / double(window))) / settled);
      EXPECT_GE(level, c.low_db) << "at " << double(from) / kRate << " s";
      EXPECT_LE(level, c.high_db) << "at " << double(from) / kRate << " s";
    }
  }
}

}  // namespace
}  // namespace orvalin
