#pragma once
// Inner sources and signals for the adjustment-source tests and benchmark.
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "player/adjustment_source.hpp"
#include "audio/sample_source.hpp"

namespace orvalin::testing_audio {

// Plays a fixed buffer; its layout can be changed while it plays.
class VectorSource final : public SampleSource {
 public:
  VectorSource(std::vector<float> samples, std::uint16_t channels, std::uint32_t rate)
      : samples_(std::move(samples)), channels_(channels), rate_(rate) {}

  std::optional<float> next() override {
    if (cursor_ >= samples_.size()) return std::nullopt;
    return samples_[cursor_++];
  }
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return rate_; }
  SeekResult try_seek(double position_secs) override {
    cursor_ = static_cast<std::size_t>(std::llround(position_secs * rate_)) * channels_;
    return {};
  }

  void set_rate(std::uint32_t rate) { rate_ = rate; }

 private:
  std::vector<float> samples_;
  std::size_t cursor_ = 0;
  std::uint16_t channels_;
  std::uint32_t rate_;
};

// Uniform noise in [-amplitude, amplitude], the same for a given seed.
inline std::vector<float> noise(std::size_t count, float amplitude, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> out(count);
  for (auto& s : out) s = uniform(random);
  return out;
}

// Interleaves one signal into both channels.
inline std::vector<float> both_channels(const std::vector<float>& mono) {
  std::vector<float> out;
  out.reserve(mono.size() * 2);
  for (float s : mono) out.insert(out.end(), {s, s});
  return out;
}

inline std::unique_ptr<AdjustmentSource> adjust(std::vector<float> samples, std::uint16_t channels,
                                                std::uint32_t rate = 44100) {
  return std::make_unique<AdjustmentSource>(std::make_unique<VectorSource>(std::move(samples), channels, rate));
}

inline std::vector<float> pull_all(SampleSource& source) {
  std::vector<float> out;
  while (auto s = source.next()) out.push_back(*s);
  return out;
}

}  // namespace orvalin::testing_audio
