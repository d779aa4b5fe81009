#pragma once
// The user's four audio adjustments, a soft clip and the level meter, over a source or, in
// place, over frames at hand (the sink's last stage, on the output's stream thread): no lock and
// no allocation per sample.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "player/biquad.hpp"
#include "audio/output_stage.hpp"
#include "audio/sample_source.hpp"

namespace orvalin {

// Frames between two re-reads of the adjustments and two meter readings.
inline constexpr std::uint32_t kRefreshFrames = 1024;

// The automatic level's state, handed from one stage to the next (an output opened again), so that
// music whose start is too quiet to measure goes on at the gain it had reached instead of starting
// again from rest. Only the thread that pulls the sources touches it, one source after the other.
struct LevelFollower {
  std::atomic<float> gain{1.0f};
  std::atomic<float> target{1.0f};
  std::atomic<float> mean_square{0.0196f};
};

// What the adjustments carry from one sample to the next, apart from a waiting right sample: a
// copy taken between two frames and put back later goes on exactly from there.
struct AdjustmentState {
  Biquad low_left, low_right, high_left, high_right;
  float side_coef = 0.0f;
  float side_lp = 0.0f;
  float rate = 1.0f;
  float width = 1.0f;
  float gain = 1.0f;
  float target = 1.0f;
  float mean_square = 0.0196f;
  std::uint32_t refresh_counter = 0;
  float meter_peak = 0.0f;
  float meter_sum = 0.0f;
  std::uint32_t meter_count = 0;
  std::uint16_t channels = 2;
  bool livello = true;
};

class AdjustmentSource final : public SampleSource {
 public:
  // Picks up the current adjustments at once, so the first sample already uses them. With a
  // follower, the level starts where the follower is when the first sample is pulled.
  explicit AdjustmentSource(std::unique_ptr<SampleSource> inner, std::shared_ptr<LevelFollower> follower = nullptr);
  ~AdjustmentSource() override;

  std::optional<float> next() override;
  std::uint16_t channels() const override { return inner_->channels(); }
  std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
  // Drops only the waiting right sample: filters, level and meter carry on.
  SeekResult try_seek(double position_secs) override;
  // Without a listener the readings go straight to AUDIO_LEVEL.
  void listen_to_level(LevelListener* listener) override { level_listener_ = listener; }

  // Re-reads AUDIO_ADJUSTMENTS into the width, the four filters and the level switch.
  void update_adjustment_filters();

  // What the automatic level follows, over `count` samples of whole frames of `channels`: the mid
  // of a stereo frame, else each sample.
  static void measure(const float* samples, std::size_t count, std::uint16_t channels, LevelSum& into) noexcept;
  // A new track starts with the next frame, `lead` measured over its first frames: its first
  // frame plays at the gain its start asks for, up or down, and the level follows it from there.
  void begin_track(const LevelSum& lead) noexcept;

  // The same steps as next() on whole frames already at hand, instead of the inner source's; the
  // inner source gives only the layout.
  void process_in_place(float* samples, std::size_t count);

  // The level from the follower, once, before the first frame (no follower: nothing).
  void take_follower() noexcept;
  // Between two frames: the state, and the same state put back.
  const AdjustmentState& state() const { return st_; }
  void restore(const AdjustmentState& state) { st_ = state; }

 private:
  void refresh();
  float stereo_path(float l, float r);
  float single_path(float x);
  void level_update(float m);
  void hand_back_level();

  std::unique_ptr<SampleSource> inner_;
  std::shared_ptr<LevelFollower> follower_;
  bool follower_taken_ = false;
  LevelListener* level_listener_ = nullptr;
  std::optional<float> pending_right_;
  AdjustmentState st_;
};

// The soft clip every returned sample goes through: unchanged up to 0.85, then bent below 1.
float soft_clip(float y) noexcept;

}  // namespace orvalin
