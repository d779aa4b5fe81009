/*
 * Converts interleaved float frames from one channel count to another. The constructor settles the
 * counts and, for three or more inputs, the weights; apply only reads them and allocates nothing.
 * Frames pass through a left and right pair, except identity copies and mono input, which go
 * straight to the output.
 */
#include "audio/channel_map.hpp"

#include <algorithm>

namespace orvalin {
namespace {

constexpr float kMinus3Db = 0.70710677f;

enum class Position { FrontLeft, FrontRight, FrontCentre, Lfe, BackLeft, BackRight, BackCentre, SideLeft, SideRight };

// The positions of each channel of an `n`-channel FLAC/WAVE stream, 3 <= n <= 8.
Position position_of(std::uint16_t n, std::uint16_t c) {
  using P = Position;
  // The row is n - 3. Short rows are filled up with FrontLeft, the zero value, so a `c` of n or
  // more would pass for a front left channel.
  static constexpr Position kLayouts[6][8] = {
      {P::FrontLeft, P::FrontRight, P::FrontCentre},
      {P::FrontLeft, P::FrontRight, P::BackLeft, P::BackRight},
      {P::FrontLeft, P::FrontRight, P::FrontCentre, P::BackLeft, P::BackRight},
      {P::FrontLeft, P::FrontRight, P::FrontCentre, P::Lfe, P::BackLeft, P::BackRight},
      {P::FrontLeft, P::FrontRight, P::FrontCentre, P::Lfe, P::BackCentre, P::SideLeft, P::SideRight},
      {P::FrontLeft, P::FrontRight, P::FrontCentre, P::Lfe, P::BackLeft, P::BackRight, P::SideLeft, P::SideRight},
  };
  return kLayouts[n - 3][c];
}

// Left and right weights of channel `c` of a stream of `n` > 2 channels.
std::pair<float, float> mixdown_weights(std::uint16_t n, std::uint16_t c) {
  switch (position_of(n, c)) {
    case Position::FrontLeft: return {1.0f, 0.0f};
    case Position::FrontRight: return {0.0f, 1.0f};
    case Position::FrontCentre:
    case Position::BackCentre: return {kMinus3Db, kMinus3Db};
    case Position::Lfe: return {0.0f, 0.0f};
    case Position::BackLeft:
    case Position::SideLeft: return {kMinus3Db, 0.0f};
    case Position::BackRight:
    case Position::SideRight: return {0.0f, kMinus3Db};
  }
  return {0.0f, 0.0f};
}

}  // namespace

// apply steps by these clamped counts, so buffers must be laid out by them. identity_ reads in_
// and out_, which must stay declared before it.
ChannelMap::ChannelMap(std::uint16_t in_channels, std::uint16_t out_channels)
    : in_(std::clamp<std::uint16_t>(in_channels, 1, kMaxMappedChannels)),
      out_(std::max<std::uint16_t>(out_channels, 1)),
      identity_(in_ == out_ && in_ <= 2) {
  if (in_ <= 2) return;
  float left_sum = 0.0f, right_sum = 0.0f;
  for (std::uint16_t c = 0; c < in_; ++c) {
    const auto [l, r] = mixdown_weights(in_, c);
    left_[c] = l;
    right_[c] = r;
    left_sum += l;
    right_sum += r;
  }
  // Neither sum can be zero, as each layout has both fronts at 1. With six channels a side sums to
  // 1 + 0.707 + 0.707 = 2.414, so the front weighs 0.414, centre and surround 0.293 each.
  for (std::uint16_t c = 0; c < in_; ++c) {
    left_[c] /= left_sum;
    right_[c] /= right_sum;
  }
}

// `out` needs room for frames * out_ samples and must not share memory with `in` when out_ is
// larger, or writes would overtake unread input.
void ChannelMap::apply(const float* in, std::size_t frames, float* out) const noexcept {
  if (identity_) {
    std::copy(in, in + frames * in_, out);
    return;
  }
  for (std::size_t f = 0; f < frames; ++f, in += in_, out += out_) {
    float left, right;
    if (in_ == 1) {
      std::fill(out, out + out_, in[0]);
      continue;
    }
    if (in_ == 2) {
      left = in[0];
      right = in[1];
    } else {
      left = right = 0.0f;
      for (std::uint16_t c = 0; c < in_; ++c) {
        left += in[c] * left_[c];
        right += in[c] * right_[c];
      }
    }
    if (out_ == 1) {
      out[0] = (left + right) * 0.5f;
      continue;
    }
    out[0] = left;
    out[1] = right;
    std::fill(out + 2, out + out_, 0.0f);
  }
}

}  // namespace orvalin
