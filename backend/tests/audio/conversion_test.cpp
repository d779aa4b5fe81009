/*
 * Checks the two steps that fit decoded audio to an output: mixing one channel layout into
 * another, and changing the sample rate. The channel cases push single frames through a map and
 * compare them with weights worked out by hand. The resampler case feeds a tone in small pieces,
 * flushes the rest, and measures the result's length, pitch and level.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/channel_map.hpp"
#include "audio/resampler.hpp"
#include "tone_files.hpp"

namespace orvalin {
namespace {

std::vector<float> map(std::uint16_t in, std::uint16_t out, std::vector<float> frame) {
  ChannelMap m(in, out);
  std::vector<float> result(out);
  m.apply(frame.data(), 1, result.data());
  return result;
}

TEST(ChannelMap, FollowsTheDocumentedTable) {
  const float h = 0.70710677f;
  // Each side is divided by the sum of its weights, so full scale on every channel gives exactly
  // 1. Here the sum is about 2.414, and a lone centre comes out at 0.7071 / 2.414, about 0.293 on
  // both sides. The LFE has no weight and is not in the sum.
  const float five_one = 1.0f + h + h;  // FL + FC + BL weights on one side
  // About 3.121, so the back centre alone gives about 0.227 on each side.
  const float six_one = 1.0f + 3 * h;     // FL + FC + BC + SL
  struct Case {
    const char* what;
    std::uint16_t in, out;
    std::vector<float> frame, expected;
  };
  const std::vector<Case> cases = {
      {"mono to stereo", 1, 2, {0.5f}, {0.5f, 0.5f}},
      {"mono to six", 1, 6, {0.25f}, {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f}},
      {"stereo as is", 2, 2, {0.1f, -0.2f}, {0.1f, -0.2f}},
      {"stereo to mono", 2, 1, {0.4f, 0.2f}, {0.3f}},
      {"stereo to front of four", 2, 4, {0.1f, 0.2f}, {0.1f, 0.2f, 0.0f, 0.0f}},
      {"5.1 centre", 6, 2, {0, 0, 1, 0, 0, 0}, {h / five_one, h / five_one}},
      {"5.1 LFE left out", 6, 2, {0, 0, 0, 1, 0, 0}, {0.0f, 0.0f}},
      {"5.1 left surround", 6, 2, {0, 0, 0, 0, 1, 0}, {h / five_one, 0.0f}},
      {"5.1 full scale stays in range", 6, 2, {1, 1, 1, 1, 1, 1}, {1.0f, 1.0f}},
      {"quad rear right", 4, 2, {0, 0, 0, 1}, {0.0f, h / (1.0f + h)}},
      // 6.1 is FL FR FC LFE BC SL SR: the back centre goes to both sides, the sides stay on theirs.
      {"6.1 back centre", 7, 2, {0, 0, 0, 0, 1, 0, 0}, {h / six_one, h / six_one}},
      {"6.1 side left", 7, 2, {0, 0, 0, 0, 0, 1, 0}, {h / six_one, 0.0f}},
      {"6.1 side right", 7, 2, {0, 0, 0, 0, 0, 0, 1}, {0.0f, h / six_one}},
      {"6.1 full scale stays in range", 7, 2, {1, 1, 1, 1, 1, 1, 1}, {1.0f, 1.0f}},
      {"7.1 side right", 8, 2, {0, 0, 0, 0, 0, 0, 0, 1}, {0.0f, h / (1.0f + 3 * h)}},
  };
  for (const auto& c : cases) {
    const auto got = map(c.in, c.out, c.frame);
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << c.what << " ch " << i;
  }
}

// A 1 kHz tone converted from 44.1 to 48 kHz keeps its pitch, level and length once flushed.
TEST(Resampler, ConvertsKeepingPitchLevelAndLength) {
  constexpr std::size_t in_frames = 44100;
  std::vector<float> in(in_frames * 2);
  // Interleaved stereo with the same sample on both channels: frame i fills floats 2i and 2i + 1.
  for (std::size_t i = 0; i < in_frames; ++i) in[2 * i] = in[2 * i + 1] = 0.5f * std::sin(2 * M_PI * 1000.0 * i / 44100.0);
  auto r = Resampler::create(44100, 48000, 2);
  ASSERT_TRUE(r) << r.error();
  std::vector<float> out;
  std::vector<float> block(1024 * 2);
  std::size_t offset = 0;
  while (offset < in_frames) {
    std::size_t used = 0;
    // Counts are in frames, buffer offsets in floats, hence the factors of 2. 700 frames in make
    // about 762 out, which fits the block of 1024. The input advances by `used`, as a call need
    // not take all it is offered.
    const std::size_t n = (*r)->process(in.data() + offset * 2, std::min<std::size_t>(700, in_frames - offset), used,
                                        block.data(), 1024);
    offset += used;
    out.insert(out.end(), block.begin(), block.begin() + n * 2);
  }
  while (const std::size_t n = (*r)->flush(block.data(), 1024)) out.insert(out.end(), block.begin(), block.begin() + n * 2);
  // 44100 frames at 44.1 kHz last one second, which is 48000 frames at the new rate; two frames of
  // rounding are allowed.
  EXPECT_NEAR(double(out.size() / 2), 48000.0, 2.0);
  const auto left = testing::channel(out, 2, 0);
  EXPECT_NEAR(testing::frequency(left, 48000), 1000.0, 0.5);
  // The RMS of a sine is its peak over the square root of 2, here about 0.354. The window leaves
  // out both ends, where the filter starts and runs out.
  EXPECT_NEAR(testing::rms(left, 2000, 46000), 0.5 / std::sqrt(2.0), 0.002);
}

}  // namespace
}  // namespace orvalin
