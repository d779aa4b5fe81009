#include "audio/playback_sink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "eventually.hpp"

namespace orvalin {
namespace {

// Frame i holds the value i / 1000 in every channel, so a sample tells where it came from.
class RampSource final : public SampleSource {
 public:
  RampSource(std::size_t frames, std::uint16_t channels, std::uint32_t rate)
      : frames_(frames), channels_(channels), rate_(rate) {}
  std::optional<float> next() override {
    if (cursor_ >= frames_ * channels_) return std::nullopt;
    return static_cast<float>(cursor_++ / channels_) / 1000.0f;
  }
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return rate_; }
  SeekResult try_seek(double secs) override {
    cursor_ = static_cast<std::size_t>(std::llround(secs * rate_)) * channels_;
    return {};
  }

 private:
  std::size_t frames_, cursor_ = 0;
  std::uint16_t channels_;
  std::uint32_t rate_;
};

// A ramp that notes which threads call it, takes its time to seek, and reports the value of
// every 100th frame as its level, as a meter would.
class WatchedRamp final : public SampleSource {
 public:
  WatchedRamp(std::size_t frames, std::chrono::milliseconds seek_time) : ramp_(frames, 1, 1000), seek_time_(seek_time) {}
  std::optional<float> next() override {
    note();
    const auto s = ramp_.next();
    if (s && listener_ && ++count_ % 100 == 0) listener_->on_level(*s, *s);
    return s;
  }
  std::uint16_t channels() const override { return 1; }
  std::uint32_t sample_rate() const override { return 1000; }
  SeekResult try_seek(double secs) override {
    note();
    std::this_thread::sleep_for(seek_time_);
    return ramp_.try_seek(secs);
  }
  void listen_to_level(LevelListener* listener) override { listener_ = listener; }
  bool called_on(std::thread::id id) {
    std::lock_guard lock(mutex_);
    return threads_.count(id) > 0;
  }

 private:
  void note() {
    std::lock_guard lock(mutex_);
    threads_.insert(std::this_thread::get_id());
  }
  RampSource ramp_;
  std::chrono::milliseconds seek_time_;
  LevelListener* listener_ = nullptr;
  std::size_t count_ = 0;
  std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

// A 1 kHz tone whose rate and layout change as it plays, as joined files do. Like a decoder it
// reports the format of the last sample it handed out; with `run_frames` it also hands out runs of
// up to that many frames, never across a change, as a decoder does with its blocks.
class ChangingTone final : public SampleSource {
 public:
  struct Part {
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t frames;
  };
  explicit ChangingTone(std::vector<Part> parts, std::size_t run_frames = 0)
      : parts_(std::move(parts)), run_frames_(run_frames) {}
  std::optional<float> next() override {
    start_next_part();
    if (part_ >= parts_.size()) return std::nullopt;
    return sample();
  }
  std::optional<std::span<const float>> next_run(std::size_t max) override {
    if (run_frames_ == 0) return std::nullopt;
    start_next_part();
    run_.clear();
    if (part_ >= parts_.size()) return std::span<const float>();
    const Part& p = parts_[part_];
    const std::size_t limit = std::min(max / p.channels, run_frames_) * p.channels;
    while (run_.size() < limit && frame_ < p.frames) run_.push_back(sample());
    return std::span<const float>(run_);
  }
  std::uint16_t channels() const override { return parts_[std::min(part_, parts_.size() - 1)].channels; }
  std::uint32_t sample_rate() const override { return parts_[std::min(part_, parts_.size() - 1)].rate; }
  SeekResult try_seek(double) override { return unexpected(std::string("no")); }

 private:
  void start_next_part() {
    if (part_ < parts_.size() && frame_ == parts_[part_].frames) {
      start_secs_ += static_cast<double>(frame_) / parts_[part_].rate;
      frame_ = 0;
      ++part_;
    }
  }
  float sample() {
    const Part& p = parts_[part_];
    const double t = start_secs_ + static_cast<double>(frame_) / p.rate;
    if (++channel_ == p.channels) {
      channel_ = 0;
      ++frame_;
    }
    return static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * t));
  }

  std::vector<Part> parts_;
  std::size_t run_frames_;
  std::size_t part_ = 0, frame_ = 0;
  std::uint16_t channel_ = 0;
  double start_secs_ = 0.0;
  std::vector<float> run_;
};

// Zero-crossing pitch and level of one channel of interleaved frames [from, to).
std::pair<double, double> pitch_and_level(const std::vector<float>& out, std::size_t channels, std::size_t channel,
                                          std::size_t from, std::size_t to, double rate) {
  std::size_t first = 0, last = 0, crossings = 0;
  double sum = 0.0;
  for (std::size_t f = from; f < to; ++f) {
    const float x = out[f * channels + channel];
    sum += double(x) * x;
    if (f > from && out[(f - 1) * channels + channel] < 0.0f && x >= 0.0f) {
      if (crossings++ == 0) first = f;
      last = f;
    }
  }
  const double pitch = crossings > 1 ? double(crossings - 1) * rate / double(last - first) : 0.0;
  return {pitch, std::sqrt(sum / double(to - from))};
}

std::vector<float> render(Mixer& mixer, std::size_t frames) {
  std::vector<float> out(frames * mixer.config().channels, 99.0f);
  mixer.render_waiting(out.data(), frames);
  return out;
}

TEST(PlaybackSink, PlaysPausesSeeksAndRunsEmpty) {
  Mixer mixer(StreamConfig{1000, 2});
  auto sink = mixer.new_sink();
  EXPECT_TRUE(sink->empty());
  EXPECT_FALSE(sink->try_seek(1.0));  // nothing to seek in

  ASSERT_TRUE(sink->append(std::make_unique<RampSource>(3000, 1, 1000)));
  EXPECT_FALSE(sink->empty());
  sink->wait_ready(200);
  EXPECT_DOUBLE_EQ(sink->position_secs(), 0.0);  // decoded ahead, not yet played
  sink->set_volume(0.5f);
  auto out = render(mixer, 100);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[2 * 50], 0.025f);      // frame 50 at half volume
  EXPECT_FLOAT_EQ(out[2 * 50 + 1], 0.025f);  // mono reaches both channels
  EXPECT_DOUBLE_EQ(sink->position_secs(), 0.1);

  sink->pause();
  out = render(mixer, 100);
  EXPECT_FLOAT_EQ(out[10], 0.0f);  // silence, and the track does not move
  EXPECT_DOUBLE_EQ(sink->position_secs(), 0.1);

  ASSERT_TRUE(sink->try_seek(2.5));
  EXPECT_DOUBLE_EQ(sink->position_secs(), 2.5);  // told before the stream thread has seen it
  sink->play();
  sink->set_volume(1.0f);
  out = render(mixer, 100);
  EXPECT_FLOAT_EQ(out[0], 2.5f);
  EXPECT_FALSE(sink->empty());
  out = render(mixer, 1000);  // runs past the end
  EXPECT_FLOAT_EQ(out[2 * 399], 2.999f);
  EXPECT_FLOAT_EQ(out[2 * 400], 0.0f);
  EXPECT_TRUE(sink->empty());

  // A seek back into an ended source plays it again.
  ASSERT_TRUE(sink->try_seek(1.0));
  EXPECT_FALSE(sink->empty());
  out = render(mixer, 10);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  sink->stop();
  EXPECT_TRUE(sink->empty());
  out = render(mixer, 10);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_DOUBLE_EQ(sink->position_secs(), 0.0);
}

TEST(PlaybackSink, AnotherRateIsConvertedToTheOutputs) {
  Mixer mixer(StreamConfig{48000, 2});
  auto sink = mixer.new_sink();
  ASSERT_TRUE(sink->append(std::make_unique<RampSource>(44100, 2, 44100)));
  std::size_t frames = 0;
  while (!sink->empty() && frames < 200000) {
    render(mixer, 4096);
    frames += 4096;
  }
  EXPECT_TRUE(sink->empty());
  EXPECT_NEAR(sink->position_secs(), 1.0, 1e-3);
}

// Each part of a source that changes its rate or layout is converted as it is: the tone keeps its
// pitch, level and length across every change, and the position goes on in seconds.
std::vector<float> play_to_end(Mixer& mixer, Sink& sink, std::size_t most_frames) {
  std::vector<float> out;
  while (!sink.empty() && out.size() < most_frames * mixer.config().channels) {
    const auto block = render(mixer, 4800);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

TEST(PlaybackSink, AChangeOfRateOrLayoutInsideASourcePlaysOn) {
  // Pulled a sample at a time, and in runs as a decoder hands out its blocks.
  for (const std::size_t run_frames : {0, 1152}) {
    SCOPED_TRACE("runs of " + std::to_string(run_frames) + " frames");
    Mixer mixer(StreamConfig{48000, 2});
    auto sink = mixer.new_sink();
    // A third of a second each: 44.1 kHz stereo, 48 kHz stereo, 48 kHz mono, 22.05 kHz stereo.
    ASSERT_TRUE(sink->append(std::make_unique<ChangingTone>(
        std::vector<ChangingTone::Part>{{44100, 2, 14700}, {48000, 2, 16000}, {48000, 1, 16000}, {22050, 2, 7350}},
        run_frames)));
    const std::vector<float> out = play_to_end(mixer, *sink, 48000 * 3);
    ASSERT_TRUE(sink->empty());
    std::size_t frames = out.size() / 2;
    while (frames > 0 && out[2 * frames - 1] == 0.0f && out[2 * frames - 2] == 0.0f) --frames;
    EXPECT_NEAR(double(frames), 64000.0, 48.0);
    EXPECT_NEAR(sink->position_secs(), 4.0 / 3.0, 0.005);
    for (std::size_t part = 0; part < 4; ++part) {
      // Clear of the joins by 40 ms on each side.
      const std::size_t from = part * 16000 + 1920, to = (part + 1) * 16000 - 1920;
      for (std::size_t channel = 0; channel < 2; ++channel) {
        const auto [pitch, level] = pitch_and_level(out, 2, channel, from, to, 48000);
        EXPECT_NEAR(pitch, 1000.0, 2.0) << "part " << part << " channel " << channel;
        EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.01) << "part " << part << " channel " << channel;
      }
    }
  }
}

// Runs carry the very samples a pull of one at a time gives, also across a change of layout and
// in runs longer or shorter than the sink's own steps.
TEST(PlaybackSink, RunsPlayTheSameSamplesAsSinglePulls) {
  const std::vector<ChangingTone::Part> parts{{48000, 2, 10001}, {48000, 1, 7000}, {48000, 6, 3001}, {48000, 2, 5000}};
  auto played = [&](std::size_t run_frames) {
    Mixer mixer(StreamConfig{48000, 2});
    auto sink = mixer.new_sink();
    EXPECT_TRUE(sink->append(std::make_unique<ChangingTone>(parts, run_frames)));
    return play_to_end(mixer, *sink, 48000);
  };
  const std::vector<float> single = played(0);
  EXPECT_GE(single.size(), 25002u * 2);
  for (const std::size_t run_frames : {1, 100, 1152, 4096}) {
    EXPECT_EQ(played(run_frames), single) << "runs of " << run_frames << " frames";
  }
}

// The stream thread only copies what the feeder made ready: it never calls the source, and a
// slow seek leaves it rendering (silence while the new place is read, never a wait). Position
// and level follow what it played, not what was decoded.
TEST(PlaybackSink, TheStreamThreadOnlyCopiesWhatIsReady) {
  static std::atomic<float> published{-1.0f};
  Mixer mixer(StreamConfig{1000, 1});
  auto sink = mixer.new_sink();
  sink->set_level_out([](float peak, float) noexcept { published = peak; });
  auto source = std::make_unique<WatchedRamp>(60000, std::chrono::milliseconds(300));
  WatchedRamp* watched = source.get();
  ASSERT_TRUE(sink->append(std::move(source)));
  sink->wait_ready(200);
  EXPECT_EQ(published.load(), -1.0f);  // measured ahead, not heard yet

  std::atomic<bool> done{false};
  std::atomic<std::int64_t> longest_us{0};
  std::atomic<float> latest{0.0f};
  std::thread stream([&] {
    std::vector<float> out(10);
    while (!done) {
      const auto started = std::chrono::steady_clock::now();
      mixer.render(out.data(), out.size());
      const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
      longest_us = std::max<std::int64_t>(longest_us, took.count());
      if (out.back() != 0.0f) latest = out.back();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // 10 frames at 1 kHz: in real time
    }
    EXPECT_FALSE(watched->called_on(std::this_thread::get_id()));
  });
  using testing::eventually;
  EXPECT_TRUE(eventually([&] { return published.load() > 0.0f; }));
  EXPECT_LT(published.load(), sink->position_secs() + 0.1);
  ASSERT_TRUE(sink->try_seek(40.0));
  EXPECT_TRUE(eventually([&] { return latest.load() >= 40.0f; }));
  EXPECT_TRUE(eventually([&] { return sink->position_secs() >= 40.05; }));
  EXPECT_LE(sink->position_secs(), latest.load() + 0.02);  // no further than it played
  done = true;
  stream.join();
  EXPECT_LT(longest_us.load(), 50'000) << "a render waited on the seek";
}

// The engine side swaps, seeks and stops while another thread renders without a pause; what
// the stream thread sees stays whole (run it under a sanitizer to see the handover's worth).
TEST(PlaybackSink, OrdersWhileTheStreamRenders) {
  Mixer mixer(StreamConfig{44100, 2});
  auto sink = mixer.new_sink();
  std::atomic<bool> done{false};
  std::thread stream([&] {
    std::vector<float> out(256 * 2);
    while (!done) mixer.render(out.data(), 256);
  });
  for (int i = 0; i < 2000; ++i) {
    switch (i % 4) {
      case 0: ASSERT_TRUE(sink->append(std::make_unique<RampSource>(2000, 1 + i % 3, i % 8 ? 44100 : 22050))); break;
      case 1: ASSERT_TRUE(sink->try_seek(0.01 * (i % 5))); break;
      case 2: (void)sink->position_secs(); (void)sink->empty(); break;
      default: if (i % 8 == 3) sink->stop(); break;
    }
  }
  done = true;
  stream.join();
}

// `frames` stereo frames of one value.
class SteadySource final : public SampleSource {
 public:
  SteadySource(float value, std::size_t frames) : value_(value), left_(2 * frames) {}
  std::optional<float> next() override {
    if (left_ == 0) return std::nullopt;
    --left_;
    return value_;
  }
  std::uint16_t channels() const override { return 2; }
  std::uint32_t sample_rate() const override { return 44100; }
  SeekResult try_seek(double) override { return {}; }

 private:
  float value_;
  std::size_t left_;
};

// Counts the frames it runs over, a count its saved states keep, and notes at which count each
// source starts and the mean square of the first channel of the lead it was given.
class StartsStage final : public OutputStage {
 public:
  struct Start {
    std::uint64_t frame;
    double lead;
    bool operator==(const Start&) const = default;
  };
  StartsStage(std::size_t slots, std::shared_ptr<std::vector<Start>> starts) : saved_(slots), starts_(std::move(starts)) {}
  void process(float*, std::size_t count) noexcept override { at_ += count; }
  void save(std::size_t slot) noexcept override { saved_[slot] = at_; }
  void restore(std::size_t slot) noexcept override { at_ = saved_[slot]; }
  bool take_level(float&, float&) noexcept override { return false; }
  std::uint64_t settings() const noexcept override { return 0; }
  void measure(const float* frames, std::size_t count, LevelSum& into) const noexcept override {
    for (std::size_t f = 0; f < count; ++f) into.squares += double(frames[2 * f]) * frames[2 * f];
    into.readings += count;
  }
  void source_starts(const LevelSum& lead) noexcept override {
    starts_->push_back({at_, lead.squares / double(lead.readings)});
  }

 private:
  std::uint64_t at_ = 0;
  std::vector<std::uint64_t> saved_;
  std::shared_ptr<std::vector<Start>> starts_;
};

// The output stage hears of each new source right before its first frame, with the level of its
// first frames measured before they play; not of a seek; and again where it runs over those
// frames again.
TEST(PlaybackSink, TheStageHearsOfEachNewSourceAtItsFirstFrameWithItsLead) {
  using Start = StartsStage::Start;
  Mixer mixer(StreamConfig{44100, 2});
  auto sink = mixer.new_sink();
  auto starts = std::make_shared<std::vector<Start>>();
  sink->set_output_stage(std::make_unique<StartsStage>(sink->history_slots(), starts));
  ASSERT_TRUE(sink->append(std::make_unique<SteadySource>(0.25f, 3000)));
  render(mixer, 3000);
  EXPECT_TRUE(sink->empty());
  ASSERT_TRUE(sink->append(std::make_unique<SteadySource>(0.5f, 20000)));
  render(mixer, 2000);
  ASSERT_TRUE(sink->try_seek(0.1));
  render(mixer, 1000);
  const std::vector<Start> played{{0, 0.0625}, {3000, 0.25}};
  EXPECT_EQ(*starts, played);
  std::vector<float> out(4000 * 2);
  EXPECT_EQ(mixer.render_again(out.data(), 4000), 4000u);
  std::vector<Start> again = played;
  again.push_back({3000, 0.25});
  EXPECT_EQ(*starts, again);
}

}  // namespace
}  // namespace orvalin
