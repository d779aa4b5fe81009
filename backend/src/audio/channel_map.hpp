#pragma once
// How a track's channels reach the output's channels:
// - mono goes to every output channel;
// - stereo goes to the first two output channels (front left and right), the others stay silent,
//   and a mono output gets their mean;
// - more channels, in the FLAC/WAVE layout of their count (3: FL FR FC, 4: FL FR BL BR,
//   5: FL FR FC BL BR, 6: FL FR FC LFE BL BR, 7: FL FR FC LFE BC SL SR, 8: FL FR FC LFE BL BR SL SR),
//   are first mixed down to stereo by position: front at full weight, centres (front and back) to
//   both sides and surrounds to their own, all at −3 dB, the LFE left out, each side divided by its
//   sum of weights so that the mix never leaves the range of its inputs.
#include <array>
#include <cstddef>
#include <cstdint>

namespace orvalin {

inline constexpr std::uint16_t kMaxMappedChannels = 8;

class ChannelMap {
 public:
  ChannelMap(std::uint16_t in_channels, std::uint16_t out_channels);

  // `frames` frames of `in_channels` samples become `frames` frames of `out_channels`.
  void apply(const float* in, std::size_t frames, float* out) const noexcept;

  std::uint16_t in_channels() const { return in_; }
  std::uint16_t out_channels() const { return out_; }
  bool identity() const { return identity_; }

 private:
  std::uint16_t in_;
  std::uint16_t out_;
  bool identity_;
  // Mixdown weights to left and right for each input channel.
  std::array<float, kMaxMappedChannels> left_{};
  std::array<float, kMaxMappedChannels> right_{};
};

}  // namespace orvalin
