#pragma once
// The four audio adjustments, the soft clip and the level meter as the sink's last stage: run on
// the output's frames as the stream thread hands them out, one stage for every track played.
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_host.hpp"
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

 private:
  // Hands the adjustments the frames of one process() call.
  class Feed final : public SampleSource {
   public:
    explicit Feed(StreamConfig output) : output_(output) {}
    void set(const float* at, std::size_t samples) {
      at_ = at;
      end_ = at + samples;
    }
    std::optional<float> next() override {
      if (at_ == end_) return std::nullopt;
      return *at_++;
    }
    std::uint16_t channels() const override { return output_.channels; }
    std::uint32_t sample_rate() const override { return output_.sample_rate; }
    SeekResult try_seek(double) override { return {}; }

   private:
    StreamConfig output_;
    const float* at_ = nullptr;
    const float* end_ = nullptr;
  };

  void on_level(float peak, float rms) noexcept override;
  static std::unique_ptr<SampleSource> make_feed(StreamConfig output, Feed*& feed);

  std::size_t channels_;
  Feed* feed_;
  AdjustmentSource adjust_;
  std::vector<AdjustmentState> saved_;
  float peak_ = 0.0f, rms_ = 0.0f;
  bool has_level_ = false;
};

}  // namespace orvalin
