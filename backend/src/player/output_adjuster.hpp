#pragma once
// The four audio adjustments, the soft clip and the level meter as the sink's last stage: run on
// the output's frames as the stream thread hands them out, one stage for every track played.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/audio_host.hpp"
#include "audio/output_stage.hpp"
#include "player/adjustment_source.hpp"

namespace orvalin {

class OutputAdjuster final : public OutputStage, private LevelListener {
 public:
  OutputAdjuster(StreamConfig output, std::size_t slots, std::shared_ptr<LevelFollower> follower);

  void process(float* frames, std::size_t count) noexcept override;
  void save(std::size_t slot) noexcept override;
  void restore(std::size_t slot) noexcept override;
  bool take_level(float& peak, float& rms) noexcept override;
  std::uint64_t settings() const noexcept override;
  void measure(const float* frames, std::size_t count, LevelSum& into) const noexcept override;
  void source_starts(const LevelSum& lead) noexcept override;

 private:
  // The output's layout, all the adjustments ask of their source here: the frames come in place.
  class Layout final : public SampleSource {
   public:
    explicit Layout(StreamConfig output) : output_(output) {}
    std::optional<float> next() override { return std::nullopt; }
    std::uint16_t channels() const override { return output_.channels; }
    std::uint32_t sample_rate() const override { return output_.sample_rate; }
    SeekResult try_seek(double) override { return {}; }

   private:
    StreamConfig output_;
  };

  void on_level(float peak, float rms) noexcept override;

  std::size_t channels_;
  AdjustmentSource adjust_;
  // What save() kept, by slot; a slot not saved yet holds none, and restoring it keeps the state
  // as it is: before the first frame that is the state the first frame starts from.
  std::vector<std::optional<AdjustmentState>> saved_;
  float peak_ = 0.0f, rms_ = 0.0f;
  bool has_level_ = false;
  std::uint64_t read_settings_;  // the settings the adjustments last read; none before the first frame
};

}  // namespace orvalin
