/*
 * Pushes known sample buffers through `AdjustmentSource` and compares what comes out with
 * closed-form values, a second implementation or a plain copy of the input. Settings travel by a
 * process-wide route: a test publishes them, builds a source over its samples, then pulls one
 * interleaved sample at a time with `next()`. The source takes up new settings and publishes its
 * peak and RMS on a cycle of 1024 counts, so the order of publishing, building and pulling decides
 * what a test sees. Because the settings and the level outlive a test, the fixture clears the
 * level first and puts the default settings back afterwards. The last two tests check the clamping
 * of published settings and the shelf coefficients without a source.
 */
#include "player/adjustment_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "player/audio_adjustments.hpp"
#include "player/biquad.hpp"
#include "sample_sources.hpp"

namespace orvalin {
namespace {

using namespace testing_audio;

// The fields are, in order, width, bass, clarity and the automatic level switch; with these values
// the soft clip is the one stage that can still alter a sample.
constexpr Regolazioni kNeutral{0, 0, 0, false};
constexpr std::uint32_t kRate = 44100;

class PlayerAdjustmentSource : public ::testing::Test {
 protected:
  void SetUp() override { reset_audio_level(); }
  void TearDown() override { publish_audio_adjustments(Regolazioni{}); }
};

// `count` spans interleaved samples, not frames, and a stride of 2 measures one channel of a
// stereo buffer. The mean divides by the samples visited, so an empty range would give NaN.
float rms(const float* begin, std::size_t count, std::size_t stride = 1) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; i += stride, ++n) sum += double(begin[i]) * begin[i];
  return static_cast<float>(std::sqrt(sum / double(n)));
}

TEST_F(PlayerAdjustmentSource, SoftClipBendsOnlyAboveTheKnee) {
  struct Case {
    float in, out, tolerance;
  };
  // The expected values fit 0.85 + 0.15·tanh(|x| − 0.85) with the sign put back: for 1.0 that is
  // 0.85 + 0.15·tanh(0.15) ≈ 0.8723. Up to the knee the tolerance is 0, as the sample must come
  // back bit for bit.
  for (const Case c : {Case{0.85f, 0.85f, 0.0f}, Case{-0.5f, -0.5f, 0.0f}, Case{1.0f, 0.8723f, 5e-5f},
                       Case{-1.0f, -0.8723f, 5e-5f}, Case{2.0f, 0.9727f, 5e-5f}, Case{1e9f, 0.99999f, 2e-5f}}) {
    EXPECT_NEAR(soft_clip(c.in), c.out, c.tolerance) << c.in;
  }
  // NaN has its own check because a comparison within a tolerance fails for it.
  EXPECT_TRUE(std::isnan(soft_clip(std::nanf(""))));
}

TEST_F(PlayerAdjustmentSource, NeutralSettingsChangeNothingButTheClip) {
  publish_audio_adjustments(kNeutral);
  auto in = noise(2 * 8192, 2.0f);
  in[0] = 1.0f;
  in[1] = 2.0f;
  auto source = adjust(in, 2);
  const auto out = pull_all(*source);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_NEAR(out[0], 0.8723f, 5e-5f);
  EXPECT_NEAR(out[1], 0.9727f, 5e-5f);
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], soft_clip(in[i]), 1e-6f) << i;

  // On one channel nothing rounds: the bypass filters and a gain of 1 are exact.
  const auto mono_in = noise(8192, 0.85f);
  // The input stays within ±0.85, the knee, so the clip leaves it alone too and exact equality can
  // be asked for.
  auto mono = adjust(mono_in, 1);
  EXPECT_EQ(pull_all(*mono), mono_in);
}

TEST_F(PlayerAdjustmentSource, WidthRaisesTheSideAboveTheCornerAndLeavesTheMidAlone) {
  publish_audio_adjustments({100, 0, 0, false});
  struct Case {
    double hz, gain;
  };
  // The gains fit 1 + 1.18·H, with H a first-order high-pass at 250 Hz. At the corner H is 0.5 +
  // 0.5i, so the gain is |1.59 + 0.59i| ≈ 1.70; far above it H nears 1 and the gain 2.18.
  for (const Case c : {Case{20, 1.012}, Case{250, 1.70}, Case{5000, 2.18}}) {
    SCOPED_TRACE(c.hz);
    std::vector<float> in;
    for (std::uint32_t i = 0; i < kRate; ++i) {
      const float s = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * c.hz * i / kRate));
      // Opposite channels make a pure side signal with no mid. The loudest result, 0.3 × 2.18 ≈
      // 0.65, stays under the clip's knee, so the ratio measures the width alone.
      in.insert(in.end(), {s, -s});
    }
    auto source = adjust(in, 2);
    const auto out = pull_all(*source);
    // The first half second is left out so that the filter's start-up does not count. `half` is
    // 44100 samples, an even number, so the measured part begins on a left sample.
    const std::size_t half = in.size() / 2;  // whole periods at each frequency
    const float ratio = rms(out.data() + half, half, 2) / rms(in.data() + half, half, 2);
    EXPECT_NEAR(ratio, c.gain, c.gain * 0.005);
    for (std::size_t i = half; i < out.size(); i += 2) ASSERT_NEAR(out[i], -out[i + 1], 1e-6f);
  }

  const auto mid = both_channels(noise(kRate, 0.8f));
  auto source = adjust(mid, 2);
  EXPECT_EQ(pull_all(*source), mid);
}

// sox implements the same cookbook shelves in double precision: an independent oracle.
TEST_F(PlayerAdjustmentSource, ShelvesAtFullSettingAgreeWithSox) {
  if (std::system("sox --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  publish_audio_adjustments({0, 100, 100, false});
  // Single-precision coefficients put the 90 Hz shelf about 1e-4 (relative) off sox's double
  // design; at this level 2e-5 still tells a wrong corner, slope or gain (>1.5e-4) apart.
  const auto in = noise(2 * kRate, 0.05f, 11);

  // The process id keeps test runs going on at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("orv-shelves-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto in_path = dir / "in.f32";
  const auto out_path = dir / "out.f32";
  // The stream is a temporary, closed at the end of this statement, so the samples are on disk
  // before sox reads them.
  std::ofstream(in_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size() * sizeof(float)));
  const std::string raw = " -t raw -e floating-point -b 32 -c 2 -r 44100 ";
  // Raw files carry no header, so the format is spelled out once for the input and once for the
  // output. `-D` turns dither off, which would otherwise add noise to the comparison.
  const std::string command = "sox -D -V1" + raw + "'" + in_path.string() + "'" + raw + "'" + out_path.string() +
                              "' bass 6 90 0.7s treble 3.5 9000 0.8s";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<float> expected(in.size());
  std::ifstream(out_path, std::ios::binary)
      .read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * sizeof(float)));
  std::filesystem::remove_all(dir);

  auto source = adjust(in, 2);
  const auto out = pull_all(*source);
  ASSERT_EQ(out.size(), expected.size());
  float worst = 0;
  for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::fabs(out[i] - expected[i]));
  EXPECT_LT(worst, 2e-5f);
  EXPECT_GT(rms(out.data(), out.size()), rms(in.data(), in.size()) * 1.05f) << "the shelves did nothing";
}

TEST_F(PlayerAdjustmentSource, ClarityChangeTakesEffectAtTheNextRefresh) {
  struct Case {
    std::uint16_t channels;
    std::size_t published_after;  // frames (samples on one channel) pulled before the change
    std::size_t first_changed;
  };
  // Settings are taken up at frame 1023 and again at 2047. A change made after 1023 frames is just
  // in time for the first; one made after 1024 waits for the second. Even a change before the
  // first pull waits, as the source was built with the neutral settings.
  for (const Case c : {Case{2, 0, 1023}, Case{2, 500, 1023}, Case{2, 1023, 1023}, Case{2, 1024, 2047},
                       Case{1, 700, 1023}, Case{1, 1024, 2047}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, change after " + std::to_string(c.published_after));
    publish_audio_adjustments(kNeutral);
    auto in = noise(c.channels * 4096, 0.4f);
    for (auto& s : in) s = std::copysign(0.1f + std::fabs(s), s);  // far from 0, so a change always shows
    auto source = adjust(in, c.channels);
    std::vector<float> out;
    for (std::size_t frame = 0; frame < 4096; ++frame) {
      if (frame == c.published_after) publish_audio_adjustments({0, 0, 100, false});
      for (int ch = 0; ch < c.channels; ++ch) out.push_back(*source->next());
    }
    // Neutral output equals the input at these levels, so the first left sample that differs by
    // 1e-4 marks the frame where the new setting began. The limit stays well above the rounding of
    // the stereo path.
    std::size_t first = 0;
    while (first < 4096 && std::fabs(out[first * c.channels] - in[first * c.channels]) < 1e-4f) ++first;
    EXPECT_EQ(first, c.first_changed);
  }
}

TEST_F(PlayerAdjustmentSource, AutomaticLevelAimsTheMidAtTheTargetRms) {
  enum Layout { Mono, SameInBoth, Independent };
  struct Case {
    const char* what;
    Layout layout;
    float input_rms;
    float output_rms;
  };
  // The gain is 0.14 over the mid's RMS, held between 0.7 and 2.2. For 0.08 it is 1.75; for 0.02
  // it would be 7, so the cap gives 0.02 × 2.2 = 0.044; for 0.3 it would be 0.47, so the floor
  // gives 0.21.
  const std::vector<Case> cases = {
      {"mono", Mono, 0.08f, 0.14f},
      {"stereo with L = R", SameInBoth, 0.08f, 0.14f},
      // The measure is the mid signal: independent channels read 1/√2 lower.
      {"independent channels", Independent, 0.1f, 0.14f * std::sqrt(2.0f)},
      {"quiet, gain capped at 2.2", SameInBoth, 0.02f, 0.044f},
      {"loud, gain floored at 0.7", SameInBoth, 0.3f, 0.21f},
  };
  publish_audio_adjustments({0, 0, 0, true});
  const std::size_t frames = 20 * kRate;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Uniform noise between −a and a has an RMS of a/√3, so the amplitude is the wanted RMS times
    // √3.
    const float amplitude = c.input_rms * std::sqrt(3.0f);
    std::vector<float> in;
    std::uint16_t channels = 2;
    if (c.layout == Mono) {
      in = noise(frames, amplitude);
      channels = 1;
    } else if (c.layout == SameInBoth) {
      in = both_channels(noise(frames, amplitude));
    } else {
      in = noise(2 * frames, amplitude);
    }
    auto source = adjust(in, channels);
    const auto out = pull_all(*source);
    // Only the last of the 20 seconds is measured, once the gain has settled.
    const std::size_t last_second = kRate * channels;
    EXPECT_NEAR(rms(out.data() + out.size() - last_second, last_second), c.output_rms, c.output_rms * 0.05f);
    EXPECT_NEAR(read_audio_level().rms, c.output_rms, c.output_rms * 0.05f);
  }
}

// Inside a track the gain follows the music over seconds, the same way up and down: 1.5 to 2 s
// after a change of 8 dB it has gone about a third of the way, so a short loud or quiet passage
// leaves the music around it where it was.
TEST_F(PlayerAdjustmentSource, AutomaticLevelMovesOverSecondsEitherWay) {
  struct Case {
    const char* what;
    float before_rms, after_rms;
    float low_db, high_db;  // the output from 1.5 to 2 s after the change, against the aim
  };
  // From 0.07 to 0.18 is 8.2 dB. The settled gains, 2.0 and 0.78, lie inside the limits of 2.2 and
  // 0.7, so neither start is held by a limit, and the output is first off the aim by the full 8.2
  // dB.
  const std::vector<Case> cases = {
      {"louder", 0.07f, 0.18f, 5.0f, 7.5f},
      {"quieter", 0.18f, 0.07f, -7.0f, -5.0f},
  };
  publish_audio_adjustments({0, 0, 0, true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Long enough before the change to have settled there.
    auto in = noise(30 * kRate, c.before_rms * std::sqrt(3.0f), 1);
    const auto after = noise(2 * kRate, c.after_rms * std::sqrt(3.0f), 2);
    in.insert(in.end(), after.begin(), after.end());
    auto source = adjust(in, 1);
    const auto out = pull_all(*source);
    const std::size_t half_second = kRate / 2;
    const float level = rms(out.data() + out.size() - half_second, half_second);
    const float db = 20.0f * std::log10(level / 0.14f);
    EXPECT_GE(db, c.low_db);
    EXPECT_LE(db, c.high_db);
  }
}

TEST_F(PlayerAdjustmentSource, MeterPublishesPeakAndRmsBeforeTheClipEveryRefresh) {
  struct Case {
    std::uint16_t channels;
    float value;
    int calls_before_refresh;  // the counter runs per frame in stereo, per sample otherwise
  };
  publish_audio_adjustments(kNeutral);
  // A constant signal has equal peak and RMS. The stereo value of 1.0 lies above the knee, so a
  // meter placed after the clip would read about 0.87. In stereo the call for a left sample
  // handles the whole frame, so call 2047 completes frame 1023 and publishes.
  for (const Case c : {Case{1, 0.5f, 1023}, Case{2, 1.0f, 2 * 1023}, Case{6, 0.5f, 1023}}) {
    SCOPED_TRACE(c.channels);
    reset_audio_level();
    auto source = adjust(std::vector<float>(4 * 4096, c.value), c.channels);
    for (int i = 0; i < c.calls_before_refresh; ++i) source->next();
    EXPECT_EQ(read_audio_level(), AudioLevel{}) << "published too early";
    source->next();
    EXPECT_EQ(read_audio_level(), (AudioLevel{c.value, c.value}));
  }
}

TEST_F(PlayerAdjustmentSource, ManyChannelsShareTheLeftFiltersLikeMono) {
  publish_audio_adjustments({100, 100, 100, true});
  const auto in = noise(6 * 10000, 0.5f);
  auto six = adjust(in, 6);
  auto mono = adjust(in, 1);
  // Six interleaved channels are filtered as one run of samples, so the outputs must match bit for
  // bit with all the adjustments on.
  EXPECT_EQ(pull_all(*six), pull_all(*mono));
}

TEST_F(PlayerAdjustmentSource, StereoFramingAcrossSeeksAndAnOddEnd) {
  publish_audio_adjustments(kNeutral);
  std::vector<float> in;
  for (int frame = 0; frame < 100; ++frame) in.insert(in.end(), {0.001f * frame, -0.001f * frame});
  in.push_back(0.5f);  // an unpaired last sample
  // At a rate of 100 Hz a seek to 0.5 s lands on frame 50, whose left sample is 0.050.
  auto source = adjust(in, 2, 100);

  EXPECT_FLOAT_EQ(*source->next(), 0.0f);  // left of frame 0; its right waits
  ASSERT_TRUE(source->try_seek(0.5).has_value());
  EXPECT_NEAR(*source->next(), 0.050f, 1e-6f) << "the first sample after a seek is a left one";
  EXPECT_NEAR(*source->next(), -0.050f, 1e-6f);

  ASSERT_TRUE(source->try_seek(0.99).has_value());
  EXPECT_NEAR(*source->next(), 0.099f, 1e-6f);
  EXPECT_NEAR(*source->next(), -0.099f, 1e-6f);
  // The lone last sample comes out as it is, and the end follows at once: no right partner is made
  // up for it.
  EXPECT_FLOAT_EQ(*source->next(), 0.5f);
  EXPECT_EQ(source->next(), std::nullopt);
}

// A decoder that reports 0 Hz must not leave the automatic level NaN for the rest of the track.
TEST_F(PlayerAdjustmentSource, ZeroSampleRateKeepsTheOutputFinite) {
  publish_audio_adjustments({35, 50, 25, true});
  struct Case {
    const char* what;
    std::uint32_t rate_at_start;
    std::uint32_t rate_later;
  };
  for (const Case c : {Case{"from the start", 0, 0}, Case{"after a refresh", kRate, 0}}) {
    SCOPED_TRACE(c.what);
    auto inner = std::make_unique<VectorSource>(noise(2 * 20000, 0.3f), 2, c.rate_at_start);
    auto* raw = inner.get();
    AdjustmentSource source(std::move(inner));
    // 2000 calls are 1000 stereo frames, so the rate drops to 0 shortly before the refresh at
    // frame 1023.
    for (int i = 0; i < 2000; ++i) source.next();
    raw->set_rate(c.rate_later);
    float energy = 0;
    while (auto s = source.next()) {
      ASSERT_TRUE(std::isfinite(*s));
      energy += *s * *s;
    }
    // Silence would be finite too, so the output must also carry some sound.
    EXPECT_GT(energy, 0.0f);
  }
}

TEST(PlayerAudioAdjustments, StartAtTheFactoryValuesAndPublishClampedLevels) {
  // A new object is read here, since the shared one holds whatever was published last.
  EXPECT_EQ(AudioAdjustments{}.load(), (Regolazioni{35, 0, 25, true}));
  struct Case {
    Regolazioni published, read;
  };
  for (const Case c : {Case{{250, 101, 100, false}, {100, 100, 100, false}},
                       Case{{0, 4294967295u, 7, true}, {0, 100, 7, true}}, Case{{35, 0, 25, true}, {35, 0, 25, true}}}) {
    publish_audio_adjustments(c.published);
    EXPECT_EQ(AUDIO_ADJUSTMENTS.load(), c.read);
  }
  publish_audio_adjustments(Regolazioni{});
}

TEST(PlayerShelfDesign, GainsAndBypass) {
  // Evaluated in double: the filters' own response, not the rounding of this check.
  const auto db_at = [](const BiquadCoefficients& c, bool nyquist) {
    const double s = nyquist ? -1.0 : 1.0;
    // At 0 Hz z⁻¹ is 1 and at Nyquist it is −1, so the response reduces to sums of the
    // coefficients, with a0 already normalised to 1.
    return 20 * std::log10((double(c.b0) + s * c.b1 + c.b2) / (1.0 + s * c.a1 + c.a2));
  };
  EXPECT_EQ(low_shelf(0.0f, 44100), BiquadCoefficients::bypass());
  EXPECT_EQ(low_shelf(0.0099f, 44100), BiquadCoefficients::bypass());
  EXPECT_EQ(high_shelf(0.0099f, 44100), BiquadCoefficients::bypass());
  struct Case {
    const char* what;
    BiquadCoefficients c;
    double dc_db, nyquist_db, tolerance_db;
  };
  // A bass setting of 1 is a hundredth of 6 dB, 0.06 dB, which is enough to leave the bypass. The
  // low shelf gets a wider tolerance because at 0 Hz its denominator is close to zero, where
  // single-precision coefficients lose accuracy.
  for (const auto& c : {Case{"bassi 1", low_shelf(0.06f, 44100), 0.06, 0.0, 0.01},
                        Case{"bassi 100", low_shelf(6.0f, 44100), 6.0, 0.0, 0.02},
                        Case{"chiarezza 100", high_shelf(3.5f, 44100), 0.0, 3.5, 0.001},
                        Case{"chiarezza 100 at 48 kHz", high_shelf(3.5f, 48000), 0.0, 3.5, 0.001}}) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(db_at(c.c, false), c.dc_db, c.tolerance_db);
    EXPECT_NEAR(db_at(c.c, true), c.nyquist_db, c.tolerance_db);
  }
  // Below twice 9 kHz the corner is held under Nyquist instead of folding over.
  const auto low_rate = high_shelf(3.5f, 8000);
  EXPECT_TRUE(std::isfinite(low_rate.b0) && std::isfinite(low_rate.a1) && std::isfinite(low_rate.a2));
  EXPECT_LT(std::fabs(low_rate.a2), 1.0f) << "poles inside the unit circle";
}

}  // namespace
}  // namespace orvalin
