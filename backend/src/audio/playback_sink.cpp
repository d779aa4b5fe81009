#include "audio/playback_sink.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvalin {

// One queued source on its way to the output: pulled, mapped to the output's channels and
// converted to its rate. Every buffer is made on the engine thread, before the stream sees it.
class TrackChain {
 public:
  TrackChain(std::unique_ptr<SampleSource> source, StreamConfig output, std::uint64_t id)
      : id_(id),
        source_(std::move(source)),
        in_channels_(std::clamp<std::uint16_t>(source_->channels(), 1, kMaxMappedChannels)),
        in_rate_(std::max<std::uint32_t>(source_->sample_rate(), 1)),
        map_(in_channels_, output.channels),
        raw_(kRenderChunkFrames * in_channels_),
        mapped_(kRenderChunkFrames * map_.out_channels()) {}

  std::uint64_t id() const { return id_; }
  std::uint32_t in_rate() const { return in_rate_; }
  bool ended() const { return ended_; }

  // Output frames written to `out`; fewer than asked only at the end.
  std::size_t read(float* out, std::size_t frames) noexcept {
    const std::size_t och = map_.out_channels();
    std::size_t produced = 0;
    while (produced < frames && !ended_) {
      if (mapped_used_ == mapped_frames_ && !source_done_) pull();
      float* dst = out + produced * och;
      const std::size_t want = frames - produced;
      const std::size_t avail = mapped_frames_ - mapped_used_;
      if (!resampler) {
        const std::size_t n = std::min(want, avail);
        std::copy_n(mapped_.data() + mapped_used_ * och, n * och, dst);
        mapped_used_ += n;
        produced += n;
        if (n == 0 && source_done_) ended_ = true;
      } else if (avail > 0) {
        std::size_t used = 0;
        const std::size_t n = resampler->process(mapped_.data() + mapped_used_ * och, avail, used, dst, want);
        mapped_used_ += used;
        produced += n;
        if (n == 0 && used == 0) break;  // the converter refused: try again on the next render
      } else if (source_done_) {
        const std::size_t n = resampler->flush(dst, want);
        produced += n;
        if (n == 0) ended_ = true;
      }
    }
    return produced;
  }

  void seek(std::int64_t position_ns) noexcept {
    mapped_frames_ = mapped_used_ = 0;
    source_done_ = ended_ = false;
    try {
      if (source_->try_seek(static_cast<double>(position_ns) / 1e9)) {
        base_ns_ = position_ns;
        pulled_ = 0;
      }
    } catch (...) {
      // A failed seek leaves the source where it was.
    }
  }

  std::int64_t position_ns() const {
    const std::uint64_t heard = pulled_ - (mapped_frames_ - mapped_used_);
    return base_ns_ + static_cast<std::int64_t>(static_cast<double>(heard) * 1e9 / in_rate_);
  }

  Resampler* resampler = nullptr;

 private:
  void pull() noexcept {
    std::size_t frames = 0;
    float* raw = raw_.data();
    while (frames < kRenderChunkFrames && !source_done_) {
      std::uint16_t c = 0;
      for (; c < in_channels_; ++c) {
        const std::optional<float> s = source_->next();
        if (!s) break;
        raw[frames * in_channels_ + c] = *s;
      }
      if (c < in_channels_) {
        source_done_ = true;
        if (c == 0) break;
        std::fill(raw + frames * in_channels_ + c, raw + (frames + 1) * in_channels_, 0.0f);
      }
      ++frames;
    }
    map_.apply(raw, frames, mapped_.data());
    mapped_frames_ = frames;
    mapped_used_ = 0;
    pulled_ += frames;
  }

  std::uint64_t id_;
  std::unique_ptr<SampleSource> source_;
  std::uint16_t in_channels_;
  std::uint32_t in_rate_;
  ChannelMap map_;
  std::vector<float> raw_;
  std::vector<float> mapped_;
  std::size_t mapped_frames_ = 0;
  std::size_t mapped_used_ = 0;
  std::uint64_t pulled_ = 0;
  std::int64_t base_ns_ = 0;
  bool source_done_ = false;
  bool ended_ = false;
};

namespace {

// The largest position the sink's nanosecond clock holds.
constexpr double kMaxSeekSecs = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);

Expected<std::shared_ptr<Resampler>, std::string> converter(std::uint32_t in_rate, const StreamConfig& output) {
  if (in_rate == output.sample_rate) return std::shared_ptr<Resampler>();
  auto made = Resampler::create(in_rate, output.sample_rate, output.channels);
  if (!made) return unexpected(std::move(made.error()));
  return std::shared_ptr<Resampler>(std::move(*made));
}

}  // namespace

Sink::Sink(StreamConfig output) : output_(output), scratch_(kRenderChunkFrames * std::max<std::uint16_t>(output.channels, 1)) {}

Sink::~Sink() = default;

void Sink::collect() {
  const std::uint64_t taken = taken_.load(std::memory_order_acquire);
  while (!orders_.empty() && orders_.front()->id < taken) orders_.pop_front();
}

void Sink::publish(std::unique_ptr<Order> order) {
  collect();
  order->id = next_order_++;
  Order* raw = order.get();
  orders_.push_back(std::move(order));
  latest_ = raw;
  // An order the stream thread never took is superseded and can go at once.
  if (Order* skipped = pending_.exchange(raw, std::memory_order_acq_rel)) {
    std::erase_if(orders_, [skipped](const std::unique_ptr<Order>& o) { return o.get() == skipped; });
  }
}

Expected<void, std::string> Sink::append(std::unique_ptr<SampleSource> source) {
  auto chain = std::make_shared<TrackChain>(std::move(source), output_, next_chain_++);
  auto resampler = converter(chain->in_rate(), output_);
  if (!resampler) return unexpected(std::move(resampler.error()));
  auto order = std::make_unique<Order>();
  order->chain = std::move(chain);
  order->resampler = std::move(*resampler);
  publish(std::move(order));
  return {};
}

void Sink::stop() {
  if (latest_ && !latest_->chain) return;
  publish(std::make_unique<Order>());
}

Expected<void, std::string> Sink::try_seek(double position_secs) {
  if (!latest_ || !latest_->chain) return unexpected(std::string("nessun brano da spostare"));
  const double secs = std::isfinite(position_secs) ? std::clamp(position_secs, 0.0, kMaxSeekSecs) : 0.0;
  // A fresh converter: nothing of the old position is heard after the new one.
  auto resampler = converter(latest_->chain->in_rate(), output_);
  if (!resampler) return unexpected(std::move(resampler.error()));
  auto order = std::make_unique<Order>();
  order->chain = latest_->chain;
  order->resampler = std::move(*resampler);
  order->seek_ns = static_cast<std::int64_t>(secs * 1e9);
  publish(std::move(order));
  return {};
}

double Sink::position_secs() const {
  if (!latest_ || !latest_->chain) return 0.0;
  if (latest_->id > taken_.load(std::memory_order_acquire)) {
    return latest_->seek_ns ? static_cast<double>(*latest_->seek_ns) / 1e9 : 0.0;
  }
  return static_cast<double>(position_ns_.load(std::memory_order_relaxed)) / 1e9;
}

bool Sink::empty() const {
  if (!latest_ || !latest_->chain) return true;
  if (latest_->id > taken_.load(std::memory_order_acquire)) return false;
  return finished_chain_.load(std::memory_order_acquire) == latest_->chain->id();
}

void Sink::take_order() noexcept {
  Order* order = pending_.exchange(nullptr, std::memory_order_acq_rel);
  if (!order) return;
  TrackChain* chain = order->chain.get();
  if (chain != current_) {
    current_ = chain;
    position_ns_.store(0, std::memory_order_relaxed);
  }
  if (chain) {
    chain->resampler = order->resampler.get();
    if (order->seek_ns) {
      chain->seek(*order->seek_ns);
      position_ns_.store(chain->position_ns(), std::memory_order_relaxed);
    }
    if (!chain->ended() && finished_chain_.load(std::memory_order_relaxed) == chain->id()) {
      finished_chain_.store(0, std::memory_order_relaxed);
    }
  }
  taken_.store(order->id, std::memory_order_release);
}

void Sink::render_add(float* out, std::size_t frames) noexcept {
  take_order();
  if (!current_ || paused_.load(std::memory_order_relaxed)) return;
  const std::size_t channels = std::max<std::uint16_t>(output_.channels, 1);
  const float volume = volume_.load(std::memory_order_relaxed);
  std::size_t done = 0;
  while (done < frames && !current_->ended()) {
    const std::size_t ask = std::min(kRenderChunkFrames, frames - done);
    const std::size_t got = current_->read(scratch_.data(), ask);
    float* dst = out + done * channels;
    for (std::size_t i = 0; i < got * channels; ++i) dst[i] += scratch_[i] * volume;
    done += got;
    if (got < ask && !current_->ended()) break;
  }
  position_ns_.store(current_->position_ns(), std::memory_order_relaxed);
  if (current_->ended()) finished_chain_.store(current_->id(), std::memory_order_release);
}

std::shared_ptr<Sink> Mixer::new_sink() {
  auto sink = std::make_shared<Sink>(config_);
  for (auto& slot : slots_) {
    if (!slot.load(std::memory_order_relaxed)) {
      slot.store(sink.get(), std::memory_order_release);
      break;
    }
  }
  sinks_.push_back(sink);
  return sink;
}

void Mixer::render(float* out, std::size_t frames) noexcept {
  std::fill_n(out, frames * std::max<std::uint16_t>(config_.channels, 1), 0.0f);
  for (auto& slot : slots_) {
    if (Sink* sink = slot.load(std::memory_order_acquire)) sink->render_add(out, frames);
  }
}

}  // namespace orvalin
