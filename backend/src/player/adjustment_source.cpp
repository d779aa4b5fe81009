#include "player/adjustment_source.hpp"

#include <algorithm>
#include <cmath>

#include "player/audio_adjustments.hpp"

namespace orvalin {
namespace {

constexpr float kClipKnee = 0.85f;
constexpr float kClipRange = 0.14999998f;  // 1 − 0.85 in single precision
constexpr float kSideCornerRadians = 1570.7964f;  // 2π·250 Hz
constexpr float kTargetRms = 0.14f;
constexpr float kMinGain = 0.7f;
constexpr float kMaxGain = 2.2f;

// A decoder that reports 0 Hz would divide the level's time constants by zero and leave the
// gain NaN for the rest of the track.
float usable_rate(std::uint32_t rate) { return std::max(1.0f, static_cast<float>(rate)); }

float side_coefficient(float rate) { return 1.0f - std::exp(-kSideCornerRadians / rate); }

}  // namespace

float soft_clip(float y) noexcept {
  const float magnitude = std::fabs(y);
  if (magnitude <= kClipKnee) return y;
  return std::copysign(kClipKnee + kClipRange * std::tanh(magnitude - kClipKnee), y);
}

AdjustmentSource::AdjustmentSource(std::unique_ptr<SampleSource> inner, std::shared_ptr<LevelFollower> follower)
    : inner_(std::move(inner)),
      follower_(std::move(follower)),
      side_coef_(side_coefficient(usable_rate(inner_->sample_rate()))),
      rate_(usable_rate(inner_->sample_rate())),
      channels_(inner_->channels()) {
  update_adjustment_filters();
}

AdjustmentSource::~AdjustmentSource() { hand_back_level(); }

void AdjustmentSource::hand_back_level() {
  // A source never pulled has nothing to hand back: the follower may be ahead of it.
  if (!follower_taken_) return;
  follower_->gain.store(gain_, std::memory_order_relaxed);
  follower_->target.store(target_, std::memory_order_relaxed);
  follower_->mean_square.store(mean_square_, std::memory_order_relaxed);
}

void AdjustmentSource::update_adjustment_filters() {
  const Regolazioni a = AUDIO_ADJUSTMENTS.load();
  width_ = 1.0f + 1.2f * static_cast<float>(a.spazialita) / 100.0f;
  const BiquadCoefficients low = low_shelf(6.0f * static_cast<float>(a.bassi) / 100.0f, rate_);
  const BiquadCoefficients high = high_shelf(3.5f * static_cast<float>(a.chiarezza) / 100.0f, rate_);
  low_left_.c = low_right_.c = low;
  high_left_.c = high_right_.c = high;
  livello_ = a.livello;
  if (!livello_) target_ = 1.0f;
}

void AdjustmentSource::refresh() {
  refresh_counter_ = 0;
  if (meter_count_ > 0) {
    const float rms = std::sqrt(meter_sum_ / static_cast<float>(meter_count_));
    if (level_listener_) {
      level_listener_->on_level(meter_peak_, rms);
    } else {
      AUDIO_LEVEL.store(meter_peak_, rms);
    }
  }
  meter_peak_ = 0.0f;
  meter_sum_ = 0.0f;
  meter_count_ = 0;
  const float rate = usable_rate(inner_->sample_rate());
  if (std::fabs(rate - rate_) > 1.0f) {
    rate_ = rate;
    side_coef_ = side_coefficient(rate_);
  }
  channels_ = inner_->channels();
  update_adjustment_filters();
  hand_back_level();
}

std::optional<float> AdjustmentSource::next() {
  if (follower_ && !follower_taken_) {
    follower_taken_ = true;
    gain_ = follower_->gain.load(std::memory_order_relaxed);
    mean_square_ = follower_->mean_square.load(std::memory_order_relaxed);
    // Switched off since: the target is 1, as update_adjustment_filters leaves it.
    if (livello_) target_ = follower_->target.load(std::memory_order_relaxed);
  }
  if (pending_right_) {
    const float right = *pending_right_;
    pending_right_.reset();
    return soft_clip(right);
  }
  if (++refresh_counter_ >= kRefreshFrames) refresh();
  const std::optional<float> x = inner_->next();
  if (!x) return std::nullopt;
  if (channels_ == 2) {
    if (const std::optional<float> r = inner_->next()) return soft_clip(stereo_path(*x, *r));
  }
  return soft_clip(single_path(*x));
}

float AdjustmentSource::stereo_path(float l, float r) {
  const float side = (l - r) * 0.5f;
  const float mid = (l + r) * 0.5f;
  side_lp_ = side_lp_ + (side - side_lp_) * side_coef_;
  const float wide_side = side_lp_ + (side - side_lp_) * width_;
  const float left = high_left_.step(low_left_.step(mid + wide_side));
  const float right = high_right_.step(low_right_.step(mid - wide_side));
  level_update(mid);
  const float out_l = left * gain_;
  const float out_r = right * gain_;
  meter_peak_ = std::max({meter_peak_, std::fabs(out_l), std::fabs(out_r)});
  meter_sum_ += out_l * out_l + out_r * out_r;
  meter_count_ += 2;
  pending_right_ = out_r;
  return out_l;
}

float AdjustmentSource::single_path(float x) {
  // Every channel of a many-channel stream shares the left filter pair.
  const float y = high_left_.step(low_left_.step(x));
  level_update(x);
  const float out = y * gain_;
  meter_peak_ = std::max(meter_peak_, std::fabs(out));
  meter_sum_ += out * out;
  meter_count_ += 1;
  return out;
}

void AdjustmentSource::level_update(float m) {
  if (livello_) {
    mean_square_ += (m * m - mean_square_) / (0.5f * rate_);
    if (mean_square_ > 1e-7f) target_ = std::clamp(kTargetRms / std::sqrt(mean_square_), kMinGain, kMaxGain);
    gain_ += (target_ - gain_) / (4.0f * rate_);
  } else {
    gain_ += (1.0f - gain_) * 0.0001f;
  }
}

SeekResult AdjustmentSource::try_seek(double position_secs) {
  pending_right_.reset();
  return inner_->try_seek(position_secs);
}

}  // namespace orvalin
