/*
 * Widens the stereo side, shelves lows and highs, applies an automatic gain, meters the result and
 * soft-clips it, one frame at a time. Samples are pulled through next() or rewritten by
 * process_in_place(); both lead to the same per-frame paths and share one state. The level is
 * measured on the input, ahead of the filters. A periodic refresh between frames publishes the
 * meter, picks up rate, layout and settings, and hands the level back to the follower.
 */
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
// Below this the measure says nothing about the level: the target stays.
constexpr float kSilentMeanSquare = 1e-7f;
// The gain's one time constant, both ways: slow enough that a short loud passage does not pull
// the music after it down; a new track's start is set at once instead (begin_track).
constexpr float kGainSecs = 4.0f;

// A decoder that reports 0 Hz would divide the level's time constants by zero and leave the
// gain NaN for the rest of the track.
float usable_rate(std::uint32_t rate) { return std::max(1.0f, static_cast<float>(rate)); }

// One-pole low-pass step for a 250 Hz corner: at 48000 Hz, 1 − exp(−0.0327) is about 0.032 per
// frame.
float side_coefficient(float rate) { return 1.0f - std::exp(-kSideCornerRadians / rate); }

}  // namespace

float soft_clip(float y) noexcept {
  const float magnitude = std::fabs(y);
  if (magnitude <= kClipKnee) return y;
  // The bend starts from the knee itself, so there is no jump: 1.0 becomes 0.85 + 0.15·tanh(0.15),
  // about 0.872. copysign restores the sign lost in magnitude.
  return std::copysign(kClipKnee + kClipRange * std::tanh(magnitude - kClipKnee), y);
}

AdjustmentSource::AdjustmentSource(std::unique_ptr<SampleSource> inner, std::shared_ptr<LevelFollower> follower)
    : inner_(std::move(inner)), follower_(std::move(follower)) {
  // The rate comes first: the side coefficient and the shelves are computed from it.
  st_.rate = usable_rate(inner_->sample_rate());
  st_.side_coef = side_coefficient(st_.rate);
  st_.channels = inner_->channels();
  update_adjustment_filters();
}

AdjustmentSource::~AdjustmentSource() { hand_back_level(); }

void AdjustmentSource::hand_back_level() {
  // A source never pulled has nothing to hand back: the follower may be ahead of it.
  if (!follower_taken_) return;
  follower_->gain.store(st_.gain, std::memory_order_relaxed);
  follower_->target.store(st_.target, std::memory_order_relaxed);
  follower_->mean_square.store(st_.mean_square, std::memory_order_relaxed);
}

void AdjustmentSource::update_adjustment_filters() {
  const Regolazioni a = AUDIO_ADJUSTMENTS.load();
  // Width runs from 1.0 at 0 (side unchanged) to 2.2 at 100; a setting of 50 gives 1.6.
  st_.width = 1.0f + 1.2f * static_cast<float>(a.spazialita) / 100.0f;
  const BiquadCoefficients low = low_shelf(6.0f * static_cast<float>(a.bassi) / 100.0f, st_.rate);
  const BiquadCoefficients high = high_shelf(3.5f * static_cast<float>(a.chiarezza) / 100.0f, st_.rate);
  // Only the coefficients are replaced, so whatever else the filters carry runs on through a
  // refresh.
  st_.low_left.c = st_.low_right.c = low;
  st_.high_left.c = st_.high_right.c = high;
  st_.livello = a.livello;
  if (!st_.livello) st_.target = 1.0f;
}

void AdjustmentSource::refresh() {
  st_.refresh_counter = 0;
  if (st_.meter_count > 0) {
    const float rms = std::sqrt(st_.meter_sum / static_cast<float>(st_.meter_count));
    if (level_listener_) {
      level_listener_->on_level(st_.meter_peak, rms);
    } else {
      AUDIO_LEVEL.store(st_.meter_peak, rms);
    }
  }
  st_.meter_peak = 0.0f;
  st_.meter_sum = 0.0f;
  st_.meter_count = 0;
  // Rate and layout must be current before update_adjustment_filters, which designs the shelves
  // for st_.rate.
  const float rate = usable_rate(inner_->sample_rate());
  if (std::fabs(rate - st_.rate) > 1.0f) {
    st_.rate = rate;
    st_.side_coef = side_coefficient(st_.rate);
  }
  st_.channels = inner_->channels();
  update_adjustment_filters();
  hand_back_level();
}

void AdjustmentSource::take_follower() noexcept {
  // Without a follower the flag stays false, which also keeps hand_back_level from dereferencing
  // null.
  if (!follower_ || follower_taken_) return;
  follower_taken_ = true;
  st_.gain = follower_->gain.load(std::memory_order_relaxed);
  st_.mean_square = follower_->mean_square.load(std::memory_order_relaxed);
  // Switched off since: the target is 1, as update_adjustment_filters leaves it.
  if (st_.livello) st_.target = follower_->target.load(std::memory_order_relaxed);
}

void AdjustmentSource::measure(const float* samples, std::size_t count, std::uint16_t channels, LevelSum& into) noexcept {
  if (channels == 2) {
    for (std::size_t i = 0; i + 1 < count; i += 2) {
      // Samples 0.2 and 0.4 give a mid of 0.3: 0.09 is added, as one reading.
      const float mid = (samples[i] + samples[i + 1]) * 0.5f;
      into.squares += mid * mid;
    }
    into.readings += count / 2;
  } else {
    for (std::size_t i = 0; i < count; ++i) into.squares += samples[i] * samples[i];
    into.readings += count;
  }
}

// The follower must have been taken before this call, or take_follower would later overwrite the
// gain set here.
void AdjustmentSource::begin_track(const LevelSum& lead) noexcept {
  if (!st_.livello || lead.readings == 0) return;
  const auto mean_square = static_cast<float>(lead.squares / static_cast<double>(lead.readings));
  // Written as a negation so that NaN is turned away too.
  if (!(mean_square > kSilentMeanSquare)) return;
  st_.mean_square = mean_square;
  // A mean square of 0.0049 is an rms of 0.07 and asks for gain 2.0; an rms of 0.01 would ask for
  // 14 and is held at 2.2.
  st_.target = std::clamp(kTargetRms / std::sqrt(mean_square), kMinGain, kMaxGain);
  st_.gain = st_.target;
}

void AdjustmentSource::process_in_place(float* samples, std::size_t count) {
  take_follower();
  for (std::size_t i = 0; i < count;) {
    // Counts a stereo pair once but every sample of other layouts. It runs before the layout test
    // because refresh may change st_.channels.
    if (++st_.refresh_counter >= kRefreshFrames) refresh();
    if (st_.channels == 2 && i + 1 < count) {
      samples[i] = soft_clip(stereo_path(samples[i], samples[i + 1]));
      // stereo_path has just left the right sample here, unclipped; it is cleared so that next()
      // would not return it again.
      samples[i + 1] = soft_clip(*pending_right_);
      pending_right_.reset();
      i += 2;
    } else {
      samples[i] = soft_clip(single_path(samples[i]));
      ++i;
    }
  }
}

std::optional<float> AdjustmentSource::next() {
  take_follower();
  // The waiting right sample goes out before any refresh, so settings never change within a frame.
  if (pending_right_) {
    const float right = *pending_right_;
    pending_right_.reset();
    return soft_clip(right);
  }
  if (++st_.refresh_counter >= kRefreshFrames) refresh();
  const std::optional<float> x = inner_->next();
  if (!x) return std::nullopt;
  if (st_.channels == 2) {
    // If the inner source ends after a left sample, that sample still plays, through the single
    // path.
    if (const std::optional<float> r = inner_->next()) return soft_clip(stereo_path(*x, *r));
  }
  return soft_clip(single_path(*x));
}

float AdjustmentSource::stereo_path(float l, float r) {
  const float side = (l - r) * 0.5f;
  const float mid = (l + r) * 0.5f;
  st_.side_lp = st_.side_lp + (side - st_.side_lp) * st_.side_coef;
  // Only the side above the corner is widened; the low part stays as it was. With side 0.3, low
  // part 0.1 and width 2.2 the result is 0.1 + 0.2·2.2 = 0.54.
  const float wide_side = st_.side_lp + (side - st_.side_lp) * st_.width;
  const float left = st_.high_left.step(st_.low_left.step(mid + wide_side));
  const float right = st_.high_right.step(st_.low_right.step(mid - wide_side));
  // Fed the unfiltered mid, so bass, treble and width settings do not move the automatic gain.
  level_update(mid);
  const float out_l = left * st_.gain;
  const float out_r = right * st_.gain;
  // Metered before the clip, so the peak can exceed 1.
  st_.meter_peak = std::max({st_.meter_peak, std::fabs(out_l), std::fabs(out_r)});
  st_.meter_sum += out_l * out_l + out_r * out_r;
  st_.meter_count += 2;
  pending_right_ = out_r;
  return out_l;
}

float AdjustmentSource::single_path(float x) {
  // Every channel of a many-channel stream shares the left filter pair.
  const float y = st_.high_left.step(st_.low_left.step(x));
  level_update(x);
  const float out = y * st_.gain;
  st_.meter_peak = std::max(st_.meter_peak, std::fabs(out));
  st_.meter_sum += out * out;
  st_.meter_count += 1;
  return out;
}

void AdjustmentSource::level_update(float m) {
  if (st_.livello) {
    // Running average with a half-second time constant: at 48000 Hz each call closes 1/24000 of
    // the gap.
    st_.mean_square += (m * m - st_.mean_square) / (0.5f * st_.rate);
    if (st_.mean_square > kSilentMeanSquare) {
      st_.target = std::clamp(kTargetRms / std::sqrt(st_.mean_square), kMinGain, kMaxGain);
    }
    // Runs in silence too, moving towards the last target kept.
    st_.gain += (st_.target - st_.gain) / (kGainSecs * st_.rate);
  } else {
    // Switched off, the gain glides back to 1 rather than jumping, closing 1/10000 of the gap per
    // call.
    st_.gain += (1.0f - st_.gain) * 0.0001f;
  }
}

SeekResult AdjustmentSource::try_seek(double position_secs) {
  // A right sample left from the old position would otherwise come out first and shift left and
  // right by one.
  pending_right_.reset();
  return inner_->try_seek(position_secs);
}

}  // namespace orvalin
