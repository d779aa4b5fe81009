// The adjustments as the engine runs them: the last stage of a sink, pulled the way a sound server
// host pulls it, from a fresh start.
#include "player/output_adjuster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

}  // namespace
}  // namespace orvalin
