#include "audio/playback_sink.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace orvalin {
namespace {

Expected<std::unique_ptr<Resampler>, std::string> converter(std::uint32_t in_rate, const StreamConfig& output) {
  if (in_rate == output.sample_rate) return std::unique_ptr<Resampler>();
  return Resampler::create(in_rate, output.sample_rate, output.channels);
}

}  // namespace

// One queued source on its way to the output: pulled, mapped to the output's channels and
// converted to its rate, on the feeder thread. When the source changes its rate or layout, what
// came before is played out and the map and the conversion start again in the new format. It keeps the level readings of its source until
// the feeder puts them on the block they measured.
class TrackChain final : public LevelListener {
 public:
  // `block_frames`: the output frames the feeder asks for at a time. The source is pulled in
  // steps of about as many of its own, so that a level reading lands on the block it measured.
  TrackChain(std::unique_ptr<SampleSource> source, StreamConfig output, std::uint64_t id,
             std::unique_ptr<Resampler> resampler, std::size_t block_frames)
      : id_(id),
        source_(std::move(source)),
        resampler_(std::move(resampler)),
        output_(output),
        block_frames_(block_frames),
        in_channels_(std::clamp<std::uint16_t>(source_->channels(), 1, kMaxMappedChannels)),
        in_rate_(std::max<std::uint32_t>(source_->sample_rate(), 1)),
        pull_frames_(pull_frames_for(in_rate_)),
        map_(in_channels_, output.channels),
        raw_(kRenderChunkFrames * kMaxMappedChannels),
        mapped_(kRenderChunkFrames * map_.out_channels()) {
    source_->listen_to_level(this);
  }
  ~TrackChain() override { source_->listen_to_level(nullptr); }

  void on_level(float peak, float rms) noexcept override {
    level_ = {peak, rms};
    has_level_ = true;
  }
  bool take_level(float& peak, float& rms) noexcept {
    if (!std::exchange(has_level_, false)) return false;
    peak = level_.first;
    rms = level_.second;
    return true;
  }

  std::uint64_t id() const { return id_; }
  std::uint32_t in_rate() const { return in_rate_; }
  bool ended() const { return ended_; }

  // Output frames written to `out`; fewer than asked only at the end.
  std::size_t read(float* out, std::size_t frames) noexcept {
    const std::size_t och = map_.out_channels();
    std::size_t produced = 0;
    while (produced < frames && !ended_) {
      if (mapped_used_ == mapped_frames_ && !source_done_ && !format_changed_) pull();
      float* dst = out + produced * och;
      const std::size_t want = frames - produced;
      const std::size_t avail = mapped_frames_ - mapped_used_;
      Resampler* resampler = resampler_.get();
      if (!resampler) {
        const std::size_t n = std::min(want, avail);
        std::copy_n(mapped_.data() + mapped_used_ * och, n * och, dst);
        mapped_used_ += n;
        produced += n;
        if (n == 0 && format_changed_) {
          if (!take_new_format()) ended_ = true;
        } else if (n == 0 && source_done_) {
          ended_ = true;
        }
      } else if (avail > 0) {
        std::size_t used = 0;
        const std::size_t n = resampler->process(mapped_.data() + mapped_used_ * och, avail, used, dst, want);
        mapped_used_ += used;
        produced += n;
        if (n == 0 && used == 0) break;  // the converter refused: try again with the next block
      } else if (format_changed_ && source_->sample_rate() == in_rate_) {
        if (!take_new_format()) ended_ = true;  // the layout alone: the conversion goes on
      } else if (source_done_ || format_changed_) {
        const std::size_t n = resampler->flush(dst, want);
        produced += n;
        if (n == 0 && format_changed_) {
          if (!take_new_format()) ended_ = true;
        } else if (n == 0) {
          ended_ = true;
        }
      }
    }
    return produced;
  }

  // A new start: at `position_ns` when `seek`, else from where the source is (a fresh track).
  void seek(std::int64_t position_ns, bool seek) noexcept {
    mapped_frames_ = mapped_used_ = 0;
    source_done_ = ended_ = false;
    format_changed_ = false;
    carried_.reset();
    carried_run_ = {};
    has_level_ = false;
    if (resampler_) resampler_->clear();
    if (!seek) return;
    try {
      if (source_->try_seek(static_cast<double>(position_ns) / 1e9)) {
        base_ns_ = position_ns;
        pulled_ = 0;
      }
    } catch (...) {
      // A failed seek leaves the source where it was.
    }
  }

  // Where the next frame read starts.
  std::int64_t position_ns() const {
    return base_ns_ + static_cast<std::int64_t>(static_cast<double>(pulled_) * 1e9 / in_rate_);
  }

 private:
  std::size_t pull_frames_for(std::uint32_t in_rate) const {
    return std::clamp<std::size_t>(block_frames_ * in_rate / std::max<std::uint32_t>(output_.sample_rate, 1), 16,
                                   kRenderChunkFrames);
  }

  void pull() noexcept {
    if (runs_ && pull_run()) return;
    std::size_t frames = 0;
    float* raw = raw_.data();
    while (frames < pull_frames_ && !source_done_) {
      // The source tells its new format with the first sample in it: that sample waits for the
      // new map and conversion.
      const std::optional<float> first = carried_ ? std::exchange(carried_, std::nullopt) : source_->next();
      if (!first) {
        source_done_ = true;
        break;
      }
      if (std::clamp<std::uint16_t>(source_->channels(), 1, kMaxMappedChannels) != in_channels_ ||
          std::max<std::uint32_t>(source_->sample_rate(), 1) != in_rate_) {
        carried_ = first;
        format_changed_ = true;
        break;
      }
      raw[frames * in_channels_] = *first;
      std::uint16_t c = 1;
      for (; c < in_channels_; ++c) {
        const std::optional<float> s = source_->next();
        if (!s) break;
        raw[frames * in_channels_ + c] = *s;
      }
      if (c < in_channels_) {
        source_done_ = true;
        std::fill(raw + frames * in_channels_ + c, raw + (frames + 1) * in_channels_, 0.0f);
      }
      ++frames;
    }
    map_.apply(raw, frames, mapped_.data());
    mapped_frames_ = frames;
    mapped_used_ = 0;
    pulled_ += frames;
  }

  // A block-decoding source's run is mapped straight from its buffer, without a call per sample;
  // false for a source without runs, which is then pulled a sample at a time from here on.
  bool pull_run() noexcept {
    std::span<const float> run;
    if (!carried_run_.empty()) {
      run = std::exchange(carried_run_, {});
    } else {
      const std::optional<std::span<const float>> next = source_->next_run(pull_frames_ * in_channels_);
      if (!next) {
        runs_ = false;
        return false;
      }
      run = *next;
    }
    if (run.empty()) {
      source_done_ = true;
      mapped_frames_ = mapped_used_ = 0;
      return true;
    }
    if (std::clamp<std::uint16_t>(source_->channels(), 1, kMaxMappedChannels) != in_channels_ ||
        std::max<std::uint32_t>(source_->sample_rate(), 1) != in_rate_) {
      // Played after what came in the old format, once the map and conversion are new.
      carried_run_ = run;
      format_changed_ = true;
      mapped_frames_ = mapped_used_ = 0;
      return true;
    }
    // What does not fit the step waits in the source's buffer for the next pull. A piece of a
    // frame (never from a whole block) is dropped: the next run starts a frame.
    const std::size_t frames = std::min(run.size() / in_channels_, pull_frames_);
    if (frames > 0) carried_run_ = run.subspan(frames * in_channels_);
    map_.apply(run.data(), frames, mapped_.data());
    mapped_frames_ = frames;
    mapped_used_ = 0;
    pulled_ += frames;
    return true;
  }

  // Once what came in the old format is out: the map and conversion for the source's new one.
  bool take_new_format() noexcept {
    format_changed_ = false;
    const std::uint16_t channels = std::clamp<std::uint16_t>(source_->channels(), 1, kMaxMappedChannels);
    const std::uint32_t rate = std::max<std::uint32_t>(source_->sample_rate(), 1);
    try {
      if (rate != in_rate_) {
        auto resampler = converter(rate, output_);
        if (!resampler) return false;
        resampler_ = std::move(*resampler);
        base_ns_ = position_ns();
        pulled_ = 0;
        in_rate_ = rate;
        pull_frames_ = pull_frames_for(rate);
      }
      if (channels != in_channels_) {
        in_channels_ = channels;
        map_ = ChannelMap(channels, output_.channels);
      }
    } catch (...) {
      return false;
    }
    return true;
  }

  std::uint64_t id_;
  std::unique_ptr<SampleSource> source_;
  std::unique_ptr<Resampler> resampler_;  // none when the rates match
  StreamConfig output_;
  std::size_t block_frames_;
  std::uint16_t in_channels_;
  std::uint32_t in_rate_;
  std::size_t pull_frames_;
  ChannelMap map_;
  std::vector<float> raw_;
  std::vector<float> mapped_;
  std::size_t mapped_frames_ = 0;
  std::size_t mapped_used_ = 0;
  std::uint64_t pulled_ = 0;
  std::int64_t base_ns_ = 0;
  bool source_done_ = false;
  bool format_changed_ = false;     // the old format's frames are still on their way out
  std::optional<float> carried_;    // the first sample in the new format
  std::span<const float> carried_run_;  // the rest of the source's last run, still in its buffer
  bool runs_ = true;                // the source hands out runs
  bool ended_ = false;
  std::pair<float, float> level_{};
  bool has_level_ = false;
};

namespace {

// The largest position the sink's nanosecond clock holds.
constexpr double kMaxSeekSecs = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
// A full ring the output is emptying is looked at again this often: each wake-up of the feeder
// costs more than the blocks it then decodes, and the ring holds far more than plays meanwhile, so
// that it still has what a sound server asks at once.
constexpr auto kRefillPause = std::chrono::milliseconds(160);
// How long the feeder waits at a full ring whose stale blocks the stream thread holds for a moment.
constexpr auto kReclaimPause = std::chrono::milliseconds(2);
// A guard for hosts that wait for the feeder: never longer than this for one step.
constexpr auto kReadyGuard = std::chrono::seconds(10);

std::int64_t frames_ns(std::uint64_t frames, std::uint32_t rate) {
  return static_cast<std::int64_t>(frames * 1'000'000'000ull / std::max<std::uint32_t>(rate, 1));
}

}  // namespace

Sink::Sink(StreamConfig output)
    : output_(output),
      block_frames_(std::clamp<std::size_t>(output.sample_rate / 50, 16, kRenderChunkFrames)) {
  const std::size_t channels = std::max<std::uint16_t>(output.channels, 1);
  const auto blocks = static_cast<std::size_t>(std::ceil(kRingSecs * output.sample_rate / static_cast<double>(block_frames_)));
  ring_.resize(std::max<std::size_t>(blocks, 4));
  for (Block& b : ring_) b.samples.resize(block_frames_ * channels);
  history_frames_ = static_cast<std::size_t>(std::ceil(kHistorySecs * output.sample_rate / OutputStage::kStepFrames)) *
                    OutputStage::kStepFrames;
  history_.resize(history_frames_ * channels);
  scratch_.resize(OutputStage::kStepFrames * channels);
  readings_.resize(history_frames_ / OutputStage::kStepFrames + 2);
  starts_.resize(readings_.size());
  lead_blocks_ = std::min(ring_.size(), static_cast<std::size_t>(std::ceil(kLeadSecs * output.sample_rate /
                                                                           static_cast<double>(block_frames_))));
  feeder_ = std::thread([this] { feed(); });
}

Sink::~Sink() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  feeder_.join();
}

void Sink::publish(Order order) {
  order.generation = generation_.load(std::memory_order_relaxed) + 1;
  {
    std::lock_guard lock(mutex_);
    // From here the stream thread skips whatever the ring holds of older orders.
    has_source_.store(order.chain != nullptr, std::memory_order_relaxed);
    generation_.store(order.generation, std::memory_order_release);
    orders_.push_back(std::move(order));
  }
  wake_.notify_all();
}

Expected<void, std::string> Sink::append(std::unique_ptr<SampleSource> source) {
  const std::uint32_t rate = std::max<std::uint32_t>(source->sample_rate(), 1);
  auto resampler = converter(rate, output_);
  if (!resampler) return unexpected(std::move(resampler.error()));
  auto chain = std::make_shared<TrackChain>(std::move(source), output_, next_chain_++, std::move(*resampler),
                                            block_frames_);
  latest_chain_ = chain;
  latest_seek_ns_.reset();
  publish(Order{0, std::move(chain), std::nullopt});
  return {};
}

void Sink::play() {
  {
    // Under the lock: the feeder may be about to sleep on a full ring it read as paused.
    std::lock_guard lock(mutex_);
    paused_.store(false, std::memory_order_relaxed);
  }
  wake_.notify_all();
}

void Sink::stop() {
  if (!latest_chain_) return;
  latest_chain_.reset();
  latest_seek_ns_.reset();
  publish(Order{});
}

void Sink::take_back_from(std::uint64_t generation) {
  take_back_from_.store(generation, std::memory_order_release);
  // The feeder drops what it has of them; an append goes on from the end before them.
  latest_chain_.reset();
  latest_seek_ns_.reset();
  publish(Order{});
}

std::size_t Sink::take_back() noexcept {
  const std::uint64_t from = take_back_from_.exchange(0, std::memory_order_acquire);
  if (from == 0 || marks_made_ == 0) return 0;
  // Where the first of those orders was first handed out.
  const std::uint64_t oldest = marks_made_ > kMarks ? marks_made_ - kMarks : 0;
  std::uint64_t i = oldest;
  while (i < marks_made_ && marks_[i % kMarks].generation < from) ++i;
  if (i == marks_made_ || i == oldest) return 0;
  const std::uint64_t at = marks_[i % kMarks].at;
  // Beyond what the history keeps, the stage's state there is lost: that much is never held out.
  if (at >= handed_ || handed_ - at > history_frames_ - 2 * OutputStage::kStepFrames) return 0;
  const std::size_t back = static_cast<std::size_t>(handed_ - at);
  // The sound stands where the order before ended.
  const Mark before = marks_[(i - 1) % kMarks];
  marks_made_ = i;
  mark(at, before.generation, position_at(before, at), false, true);
  for (SourceStart& start : starts_) {
    if (start.frame != std::uint64_t(-1) && start.frame >= at) start = SourceStart{};
  }
  // The stage as it was after the last frame kept: from the state saved at or before it, over the
  // frames kept since.
  const std::uint64_t base = at - at % OutputStage::kStepFrames;
  if (stage_) stage_->restore(base / OutputStage::kStepFrames % history_slots());
  run_stage(base, static_cast<std::size_t>(at - base), at, nullptr);
  handed_ = at;
  unheard_frames_ -= std::min(unheard_frames_, back);
  owed_silence_ = back;
  return back;
}

Expected<void, std::string> Sink::try_seek(double position_secs) {
  if (!latest_chain_) return unexpected(std::string("nessun brano da spostare"));
  const double secs = std::isfinite(position_secs) ? std::clamp(position_secs, 0.0, kMaxSeekSecs) : 0.0;
  latest_seek_ns_ = static_cast<std::int64_t>(secs * 1e9);
  publish(Order{0, latest_chain_, latest_seek_ns_});
  return {};
}

double Sink::position_secs() const {
  if (!latest_chain_) return 0.0;
  // Nothing of the latest order heard yet: where it starts.
  if (position_of_.load(std::memory_order_acquire) != generation_.load(std::memory_order_relaxed)) {
    return latest_seek_ns_ ? static_cast<double>(*latest_seek_ns_) / 1e9 : 0.0;
  }
  return static_cast<double>(position_ns_.load(std::memory_order_relaxed)) / 1e9;
}

bool Sink::empty() const {
  if (!latest_chain_) return true;
  return finished_of_.load(std::memory_order_acquire) == generation_.load(std::memory_order_relaxed);
}

Sink::Heard Sink::heard() const {
  Heard h;
  for (;;) {
    const std::uint32_t before = heard_sequence_.load(std::memory_order_acquire);
    h.generation = heard_generation_.load(std::memory_order_relaxed);
    h.position_secs = static_cast<double>(heard_ns_.load(std::memory_order_relaxed)) / 1e9;
    h.ended = heard_ended_.load(std::memory_order_relaxed);
    const std::int64_t to_next = frames_to_next_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1) == 0 && before == heard_sequence_.load(std::memory_order_relaxed)) {
      h.secs_to_next.reset();
      if (to_next >= 0) h.secs_to_next = static_cast<double>(to_next) / output_.sample_rate;
      return h;
    }
  }
}

std::int64_t Sink::position_at(const Mark& m, std::uint64_t at) const noexcept {
  return m.moving && at > m.at ? m.position_ns + frames_ns(at - m.at, output_.sample_rate) : m.position_ns;
}

void Sink::mark(std::uint64_t at, std::uint64_t generation, std::int64_t position_ns, bool moving, bool end) noexcept {
  // Within a millisecond: the same run of sound (a block's position is rounded to the nanosecond).
  constexpr std::int64_t kSlackNs = 1'000'000;
  if (marks_made_ > 0) {
    Mark& last = marks_[(marks_made_ - 1) % kMarks];
    if (last.generation == generation && last.moving == moving && last.end == end &&
        std::llabs(position_at(last, at) - position_ns) < kSlackNs) {
      return;
    }
    if (last.at == at) {
      last = Mark{at, generation, position_ns, moving, end};
      return;
    }
  }
  marks_[marks_made_++ % kMarks] = Mark{at, generation, position_ns, moving, end};
}

void Sink::mark_still(std::uint64_t at) noexcept {
  if (marks_made_ == 0) return;
  const Mark last = marks_[(marks_made_ - 1) % kMarks];
  // Silence before a new order's first frame still belongs to the order before.
  mark(at, last.generation, position_at(last, at), false, last.end);
}

void Sink::set_unheard_frames(std::size_t frames) noexcept {
  unheard_frames_ = frames;
  if (marks_made_ == 0) return;
  const std::uint64_t heard = handed_ > frames ? handed_ - frames : 0;
  // The last mark at or before the frame heard (the oldest kept, when that is older).
  const std::uint64_t oldest = marks_made_ > kMarks ? marks_made_ - kMarks : 0;
  std::uint64_t i = marks_made_ - 1;
  while (i > oldest && marks_[i % kMarks].at > heard) --i;
  const Mark& m = marks_[i % kMarks];
  const bool before_any = m.at > heard;
  std::int64_t to_next = before_any ? static_cast<std::int64_t>(m.at - heard) : -1;
  for (std::uint64_t j = i + 1; !before_any && j < marks_made_; ++j) {
    const Mark& n = marks_[j % kMarks];
    if (n.generation > m.generation) {
      to_next = static_cast<std::int64_t>(n.at - heard);
      break;
    }
  }
  const std::uint32_t sequence = heard_sequence_.load(std::memory_order_relaxed);
  heard_sequence_.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  heard_generation_.store(before_any ? 0 : m.generation, std::memory_order_relaxed);
  heard_ns_.store(before_any ? 0 : position_at(m, heard), std::memory_order_relaxed);
  heard_ended_.store(!before_any && m.end, std::memory_order_relaxed);
  frames_to_next_.store(to_next, std::memory_order_relaxed);
  heard_sequence_.store(sequence + 2, std::memory_order_release);
}

void Sink::feed() noexcept {
  pthread_setname_np(pthread_self(), kFeederThreadName);
  std::unique_lock lock(mutex_);
  while (!quit_) {
    try {
      if (!orders_.empty()) {
        take_orders(lock);
        continue;
      }
      if (reclaim_ && try_reclaim()) reclaim_ = false;
      const bool full = write_index_.load(std::memory_order_relaxed) - read_index_.load(std::memory_order_acquire) >=
                        ring_.size();
      if (fed_all_) {
        wake_.wait(lock);  // until the next order
      } else if (full && reclaim_) {
        wake_.wait_for(lock, kReclaimPause);
      } else if (full && paused_.load(std::memory_order_relaxed)) {
        wake_.wait(lock);  // until play or an order
      } else if (full) {
        wake_.wait_for(lock, kRefillPause);
      } else {
        lock.unlock();
        fill_block();
        lock.lock();
        ready_.notify_all();
      }
    } catch (...) {
      // A source that throws ends its track here rather than the thread.
      if (!lock.owns_lock()) lock.lock();
      fed_all_ = true;
      fed_all_of_.store(feeding_, std::memory_order_release);
    }
  }
}

void Sink::take_orders(std::unique_lock<std::mutex>& lock) {
  Order order = std::move(orders_.front());
  orders_.pop_front();
  lock.unlock();
  // Seeking reads the file, and the old track goes here: both without the lock.
  std::shared_ptr<TrackChain> old;
  if (order.chain != chain_) {
    old = std::exchange(chain_, order.chain);
    // A seek before the first block is written leaves it pending: measured where play starts.
    lead_pending_ = chain_ && stage_;
  }
  if (chain_) {
    chain_->seek(order.seek_ns.value_or(0), order.seek_ns.has_value());
    fed_ns_ = chain_->position_ns();
  }
  old.reset();
  lock.lock();
  feeding_ = order.generation;
  fed_all_ = !chain_;
  if (fed_all_) fed_all_of_.store(feeding_, std::memory_order_release);
  reclaim_ = true;
  ready_.notify_all();
}

bool Sink::try_reclaim() noexcept {
  if (consumer_busy_.exchange(true, std::memory_order_acquire)) return false;
  // The stream thread is out of render_add and stays out until the flag drops.
  std::size_t r = read_index_.load(std::memory_order_relaxed);
  const std::size_t w = write_index_.load(std::memory_order_relaxed);
  while (r != w && ring_[r % ring_.size()].generation != feeding_) {
    ++r;
    read_offset_ = 0;
  }
  read_index_.store(r, std::memory_order_relaxed);
  consumer_busy_.store(false, std::memory_order_release);
  return true;
}

void Sink::fill_block() {
  const std::size_t w = write_index_.load(std::memory_order_relaxed);
  // A new source's first blocks go out together, measured, so that the stage knows the source's
  // level before its first frame plays.
  std::size_t count = 1;
  if (lead_pending_) {
    const std::size_t used = w - read_index_.load(std::memory_order_acquire);
    count = std::clamp<std::size_t>(lead_blocks_, 1, ring_.size() - std::min(used, ring_.size() - 1));
  }
  LevelSum lead;
  std::size_t written = 0;
  bool last = false;
  while (written < count && !last) {
    Block& b = ring_[(w + written) % ring_.size()];
    b.frames = chain_->read(b.samples.data(), block_frames_);
    b.generation = feeding_;
    b.start_ns = fed_ns_;
    b.last = last = chain_->ended();
    b.has_level = chain_->take_level(b.peak, b.rms);
    b.starts_source = false;
    if (lead_pending_) stage_->measure(b.samples.data(), b.frames, lead);
    fed_ns_ += frames_ns(b.frames, output_.sample_rate);
    ++written;
  }
  if (std::exchange(lead_pending_, false) && lead.readings > 0) {
    Block& first = ring_[w % ring_.size()];
    first.starts_source = true;
    first.lead = lead;
  }
  write_index_.store(w + written, std::memory_order_release);
  if (last) {
    std::lock_guard lock(mutex_);
    fed_all_ = true;
    fed_all_of_.store(feeding_, std::memory_order_release);
  }
}

std::size_t Sink::ready_frames(std::uint64_t generation) const {
  std::size_t frames = 0;
  const std::size_t w = write_index_.load(std::memory_order_acquire);
  for (std::size_t r = read_index_.load(std::memory_order_acquire); r != w; ++r) {
    const Block& b = ring_[r % ring_.size()];
    if (b.generation == generation) frames += b.frames;
  }
  return frames;
}

void Sink::wait_ready(std::size_t frames) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, kReadyGuard, [&] {
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    // The front block may be partly played: one block more than asked is always enough.
    return paused_.load(std::memory_order_relaxed) || fed_all_of_.load(std::memory_order_acquire) == generation ||
           ready_frames(generation) >= frames + block_frames_;
  });
}

void Sink::take_dry(float* out, std::size_t frames, std::uint64_t at) noexcept {
  const std::size_t channels = std::max<std::uint16_t>(output_.channels, 1);
  std::fill_n(out, frames * channels, 0.0f);
  // The feeder is taking stale blocks back: silence this time.
  if (consumer_busy_.exchange(true, std::memory_order_acquire)) {
    mark_still(at);
    return;
  }
  bool ended = false;
  const std::uint64_t generation = generation_.load(std::memory_order_acquire);
  if (!paused_.load(std::memory_order_relaxed)) {
    const LevelOut level_out = level_out_.load(std::memory_order_relaxed);
    std::size_t r = read_index_.load(std::memory_order_relaxed);
    const std::size_t w = write_index_.load(std::memory_order_acquire);
    std::size_t done = 0;
    // What follows an end already taken is silence the output plays after it.
    if (finished_of_.load(std::memory_order_relaxed) == generation) done = frames;
    while (r != w) {
      const Block& b = ring_[r % ring_.size()];
      if (b.generation != generation) {  // of an order since replaced
        read_offset_ = 0;
        ++r;
        continue;
      }
      // Full; a block with nothing left (a source's empty last one) is still taken.
      if (done == frames && b.frames > read_offset_) break;
      if (read_offset_ == 0 && b.has_level && level_out) level_out(b.peak, b.rms);
      if (read_offset_ == 0 && b.starts_source) {
        starts_[(at + done) / OutputStage::kStepFrames % starts_.size()] = SourceStart{at + done, b.lead};
      }
      const std::size_t n = std::min(b.frames - read_offset_, frames - done);
      if (n > 0) mark(at + done, generation, b.start_ns + frames_ns(read_offset_, output_.sample_rate), true, false);
      std::copy_n(b.samples.data() + read_offset_ * channels, n * channels, out + done * channels);
      read_offset_ += n;
      done += n;
      position_ns_.store(b.start_ns + frames_ns(read_offset_, output_.sample_rate), std::memory_order_relaxed);
      position_of_.store(generation, std::memory_order_release);
      if (read_offset_ == b.frames) {
        if (b.last) {
          finished_of_.store(generation, std::memory_order_release);
          mark(at + done, generation, b.start_ns + frames_ns(b.frames, output_.sample_rate), false, true);
          ended = true;
        }
        read_offset_ = 0;
        ++r;
      }
    }
    read_index_.store(r, std::memory_order_release);
    if (done < frames && !ended) mark_still(at + done);  // starved
  } else {
    mark_still(at);
  }
  consumer_busy_.store(false, std::memory_order_release);
  if (ended && on_ended_) {
    try {
      on_ended_();  // a wake-up: a short lock, never a wait for work
    } catch (...) {
      // The engine's own timer still finds the end.
    }
  }
}

void Sink::run_stage(std::uint64_t at, std::size_t frames, std::uint64_t from, float* out) noexcept {
  const std::size_t channels = std::max<std::uint16_t>(output_.channels, 1);
  const float volume = volume_.load(std::memory_order_relaxed);
  for (std::size_t done = 0; done < frames;) {
    const std::uint64_t pos = at + done;
    // Pieces end where the stage's state is saved.
    const std::size_t n = std::min<std::size_t>(OutputStage::kStepFrames - pos % OutputStage::kStepFrames, frames - done);
    const std::size_t h = pos % history_frames_;
    float* piece = scratch_.data();
    std::copy_n(history_.data() + h * channels, n * channels, piece);
    if (stage_) {
      if (pos % OutputStage::kStepFrames == 0) stage_->save(pos / OutputStage::kStepFrames % history_slots());
      const SourceStart& start = starts_[pos / OutputStage::kStepFrames % starts_.size()];
      if (start.frame >= pos && start.frame < pos + n) {
        const std::size_t before = static_cast<std::size_t>(start.frame - pos);
        stage_->process(piece, before);
        stage_->source_starts(start.lead);
        stage_->process(piece + before * channels, n - before);
      } else {
        stage_->process(piece, n);
      }
      float peak = 0.0f, rms = 0.0f;
      if (stage_->take_level(peak, rms)) {
        const std::uint64_t step = pos / OutputStage::kStepFrames;
        readings_[step % readings_.size()] = Reading{step, peak, rms, true};
      }
    }
    for (std::size_t f = 0; f < n; ++f) {
      if (pos + f < from) continue;
      float* dst = out + (pos + f - from) * channels;
      for (std::size_t c = 0; c < channels; ++c) dst[c] += piece[f * channels + c] * volume;
    }
    done += n;
  }
  used_volume_ = volume;
  if (stage_) used_settings_ = stage_->settings();
}

void Sink::render_add(float* out, std::size_t frames) noexcept {
  const std::size_t channels = std::max<std::uint16_t>(output_.channels, 1);
  owed_silence_ -= std::min(owed_silence_, frames);
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(frames - done, OutputStage::kStepFrames - handed_ % OutputStage::kStepFrames);
    const std::size_t h = handed_ % history_frames_;
    take_dry(history_.data() + h * channels, n, handed_);
    run_stage(handed_, n, handed_, out + done * channels);
    handed_ += n;
    done += n;
  }
  publish_heard_level();
}

void Sink::publish_heard_level() noexcept {
  const LevelOut level_out = level_out_.load(std::memory_order_relaxed);
  if (!level_out || paused_.load(std::memory_order_relaxed) || handed_ <= unheard_frames_) return;
  // The reading of the step heard last, or of the one before while that one is not complete.
  const std::uint64_t heard = (handed_ - unheard_frames_) / OutputStage::kStepFrames;
  for (std::uint64_t step : {heard, heard - 1}) {
    const Reading& r = readings_[step % readings_.size()];
    if (!r.set || r.step != step) continue;
    if (step != published_step_) level_out(r.peak, r.rms);
    published_step_ = step;
    return;
  }
}

bool Sink::settings_changed() const noexcept {
  return volume_.load(std::memory_order_relaxed) != used_volume_ || (stage_ && stage_->settings() != used_settings_);
}

std::size_t Sink::render_again_add(float* out, std::size_t frames) noexcept {
  // From a saved state at or before the first frame again, within what the history keeps.
  const std::uint64_t kept = std::min<std::uint64_t>(handed_, history_frames_ - 2 * OutputStage::kStepFrames);
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, kept));
  const std::uint64_t from = handed_ - n;
  const std::uint64_t base = from - from % OutputStage::kStepFrames;
  if (stage_) stage_->restore(base / OutputStage::kStepFrames % history_slots());
  run_stage(base, static_cast<std::size_t>(handed_ - base), from, out);
  return n;
}

std::size_t Sink::renderable(std::size_t frames) noexcept {
  if (paused_.load(std::memory_order_relaxed)) return frames;
  const std::uint64_t generation = generation_.load(std::memory_order_acquire);
  // Stopped: nothing is owed but the silence in place of what was taken back; the next source's
  // sound comes after what the output holds.
  if (!has_source_.load(std::memory_order_relaxed)) return std::min(frames, owed_silence_);
  // The source was taken to its end: the next one, loaded meanwhile, follows it without
  // silence, as long as the output holds enough; then silence, so that the end is heard.
  const auto after_end = [&] { return unheard_frames_ > output_.sample_rate * kNextSourceWait ? 0 : frames; };
  if (finished_of_.load(std::memory_order_acquire) == generation) return after_end();
  if (consumer_busy_.exchange(true, std::memory_order_acquire)) return 0;
  std::size_t ready = ready_frames(generation);
  const std::size_t r = read_index_.load(std::memory_order_relaxed);
  if (r != write_index_.load(std::memory_order_relaxed) && ring_[r % ring_.size()].generation == generation) {
    ready -= std::min(ready, read_offset_);
  }
  consumer_busy_.store(false, std::memory_order_release);
  if (ready == 0 && fed_all_of_.load(std::memory_order_acquire) == generation) {
    take_dry(scratch_.data(), 0, handed_);  // only the end is left: taken now
    return finished_of_.load(std::memory_order_acquire) == generation ? after_end() : 0;
  }
  return std::min(ready, frames);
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

bool Mixer::settings_changed() const noexcept {
  for (auto& slot : slots_) {
    if (Sink* sink = slot.load(std::memory_order_acquire); sink && sink->settings_changed()) return true;
  }
  return false;
}

std::size_t Mixer::render_again(float* out, std::size_t frames) noexcept {
  std::fill_n(out, frames * std::max<std::uint16_t>(config_.channels, 1), 0.0f);
  std::size_t n = frames;
  for (auto& slot : slots_) {
    if (Sink* sink = slot.load(std::memory_order_acquire)) n = std::min(n, sink->render_again_add(out, frames));
  }
  return n;
}

std::size_t Mixer::take_back() noexcept {
  std::size_t n = 0;
  for (auto& slot : slots_) {
    if (Sink* sink = slot.load(std::memory_order_acquire)) n = std::max(n, sink->take_back());
  }
  return n;
}

void Mixer::set_unheard_frames(std::size_t frames) noexcept {
  for (auto& slot : slots_) {
    if (Sink* sink = slot.load(std::memory_order_acquire)) sink->set_unheard_frames(frames);
  }
}

std::size_t Mixer::render_ready(float* out, std::size_t frames) noexcept {
  std::size_t n = frames;
  for (auto& slot : slots_) {
    if (Sink* sink = slot.load(std::memory_order_acquire)) n = std::min(n, sink->renderable(frames));
  }
  if (n > 0) render(out, n);
  return n;
}

void Mixer::render_waiting(float* out, std::size_t frames) {
  const std::size_t channels = std::max<std::uint16_t>(config_.channels, 1);
  // Steps of 10 ms: each fits the ring with room to spare.
  const std::size_t step = std::max<std::size_t>(config_.sample_rate / 100, 1);
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(step, frames - done);
    for (auto& slot : slots_) {
      if (Sink* sink = slot.load(std::memory_order_acquire)) sink->wait_ready(n);
    }
    render(out + done * channels, n);
    done += n;
  }
}

}  // namespace orvalin
