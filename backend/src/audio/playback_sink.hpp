#pragma once
// The playback sink and the mixer the output stream pulls.
//
// Three threads meet here. The engine thread (append, play, pause, stop, volume, seek, position,
// is-empty) hands each change of what plays to the sink's feeder thread under a mutex and counts
// it as a new generation. The feeder decodes, seeks, maps the channels and converts the rate,
// and fills a bounded ring of blocks of ready output frames, each marked with its generation,
// the position of its first frame and the level measured over it. The stream thread only copies
// from the ring: it never locks, waits, reads a file or allocates; it skips blocks of an older
// generation, and the position, the level and the end of a track follow what it has copied. It
// also marks where in what it hands out each order starts, ends or stands still, so that once the
// stream tells how much of that is not heard yet, the order and the position being heard are known.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/audio_host.hpp"
#include "audio/channel_map.hpp"
#include "audio/output_stage.hpp"
#include "audio/resampler.hpp"
#include "audio/sample_source.hpp"

namespace orvalin {

// Frames rendered at a time through a track's buffers.
inline constexpr std::size_t kRenderChunkFrames = 1024;
// How much ready sound the ring holds ahead of the output: as much as the sound server may ask for
// at once. A rewinding sink takes its whole latency from the stream's queue in one go, and a
// stream that cannot hand that over at its request runs dry there.
inline constexpr double kRingSecs = 2.5;
// How much of a new source the output stage measures before its first frame plays.
inline constexpr double kLeadSecs = 0.25;
// After a source's end, while the output holds more than this (seconds), the sink waits for the
// next source instead of handing out silence.
inline constexpr double kNextSourceWait = 0.2;
// How much of what it handed out the sink keeps, to hand it out again with new settings: more than
// the output holds.
inline constexpr double kHistorySecs = 3.0;
// The thread that fills the ring is called this.
inline constexpr const char* kFeederThreadName = "marnovik-decode";

class TrackChain;

// Where the stream thread publishes the level of what it plays.
using LevelOut = void (*)(float peak, float rms) noexcept;

class Sink {
 public:
  explicit Sink(StreamConfig output);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Engine thread. Queues a source after the channel map and the conversion to the output rate.
  Expected<void, std::string> append(std::unique_ptr<SampleSource> source);
  void play();
  void pause() { paused_.store(true, std::memory_order_relaxed); }
  // Drops every queued source.
  void stop();
  void set_volume(float volume) { volume_.store(volume, std::memory_order_relaxed); }
  float volume() const { return volume_.load(std::memory_order_relaxed); }
  // What was queued behind the end of an earlier source, from the order `generation` on, is
  // dropped, also what of it the output holds: the sound goes on from that end, with what is
  // appended next (silence until then). Every order before it has been taken whole.
  void take_back_from(std::uint64_t generation);
  // Refused only when nothing is queued; the feeder seeks the source on its own thread.
  Expected<void, std::string> try_seek(double position_secs);
  // Seconds into the current source, as far as the output has taken it.
  double position_secs() const;
  // No source left to play: none queued, or the output has taken all of it.
  bool empty() const;
  // The latest order (append, seek or stop); each later order has a greater number.
  std::uint64_t generation() const { return generation_.load(std::memory_order_relaxed); }
  // What is being heard, as the stream last told how much of what was handed out is not heard.
  struct Heard {
    std::uint64_t generation = 0;  // the order it belongs to; 0 before anything was heard
    double position_secs = 0.0;    // into that order's source
    bool ended = false;            // past that source's end
    // Until the first frame of a later order is heard, once that frame has been handed out.
    std::optional<double> secs_to_next;
  };
  Heard heard() const;
  // Before any source plays: where the level of what plays goes.
  void set_level_out(LevelOut out) { level_out_.store(out, std::memory_order_relaxed); }
  // Before any source plays: called on the stream thread when the output has taken the last frame
  // of a source, so that whoever loads the next one need not wait for a timer.
  void set_on_ended(std::function<void()> on_ended) { on_ended_ = std::move(on_ended); }
  // Before any source plays: what the sound goes through last, before the volume; made with
  // history_slots() slots.
  void set_output_stage(std::unique_ptr<OutputStage> stage) { stage_ = std::move(stage); }
  std::size_t history_slots() const { return history_frames_ / OutputStage::kStepFrames + 2; }

  // Stream thread: adds this sink's frames to `out`.
  void render_add(float* out, std::size_t frames) noexcept;
  // Stream thread: how many of `frames` render_add can give now without a hole: all once the
  // source has ended or while paused, else what the ring holds of it.
  std::size_t renderable(std::size_t frames) noexcept;
  // Stream thread, or whoever holds the stream's lock: how much of what was handed out is not
  // heard yet, for the level shown and for heard().
  void set_unheard_frames(std::size_t frames) noexcept;
  // Stream thread, before a render: how many of the last frames handed out take_back_from took
  // back; what renders next goes in their place.
  std::size_t take_back() noexcept;
  // Stream thread: the volume or the stage's settings changed since the last frame handed out.
  bool settings_changed() const noexcept;
  // Stream thread: adds the last `frames` frames handed out again, through the stage and the
  // volume of now; how many it could (no more than it keeps).
  std::size_t render_again_add(float* out, std::size_t frames) noexcept;
  // The stream thread's caller, when it may wait: until `frames` frames are ready, the track's
  // end is in the ring, or nothing is to play.
  void wait_ready(std::size_t frames);

 private:
  struct Block {
    std::vector<float> samples;
    std::size_t frames = 0;
    std::uint64_t generation = 0;
    std::int64_t start_ns = 0;
    bool last = false;  // the source ends after this block
    bool starts_source = false;  // a new source's first block, with its lead
    LevelSum lead;
    bool has_level = false;
    float peak = 0.0f;
    float rms = 0.0f;
  };
  struct Order {
    std::uint64_t generation = 0;
    std::shared_ptr<TrackChain> chain;  // none: stopped; the same one: a seek in it
    std::optional<std::int64_t> seek_ns;
  };

  void publish(Order order);
  void feed() noexcept;
  void take_orders(std::unique_lock<std::mutex>& lock);
  bool try_reclaim() noexcept;
  void fill_block();
  std::size_t ready_frames(std::uint64_t generation) const;
  // Where, in the frames handed out, an order's sound starts, goes on after a break, stands still
  // (silence while paused or starved) or has ended.
  struct Mark {
    std::uint64_t at = 0;  // the frame handed out
    std::uint64_t generation = 0;
    std::int64_t position_ns = 0;
    bool moving = false;
    bool end = false;
  };
  static constexpr std::size_t kMarks = 256;

  // Stream thread: dry frames of the current source into `out`, the first the `at`th handed out,
  // silence where none is ready.
  void take_dry(float* out, std::size_t frames, std::uint64_t at) noexcept;
  // Stream thread: a mark unless the last one already tells it.
  void mark(std::uint64_t at, std::uint64_t generation, std::int64_t position_ns, bool moving, bool end) noexcept;
  // Stream thread: the sound stands still from frame `at`, at the position the last mark reached.
  void mark_still(std::uint64_t at) noexcept;
  std::int64_t position_at(const Mark& m, std::uint64_t at) const noexcept;
  // Stream thread: `frames` dry frames from history position `at` through the stage; adds those
  // from `from` on, at the volume, to `out` (from `from`).
  void run_stage(std::uint64_t at, std::size_t frames, std::uint64_t from, float* out) noexcept;
  void publish_heard_level() noexcept;

  StreamConfig output_;
  std::size_t block_frames_;
  std::vector<Block> ring_;

  // Engine thread only.
  std::shared_ptr<TrackChain> latest_chain_;
  std::optional<std::int64_t> latest_seek_ns_;
  std::uint64_t next_chain_ = 1;

  // Engine and feeder, under the mutex.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Order> orders_;
  bool quit_ = false;

  // Feeder only.
  std::shared_ptr<TrackChain> chain_;
  std::uint64_t feeding_ = 0;  // the generation the feeder writes
  std::int64_t fed_ns_ = 0;    // the position after the last frame written
  bool fed_all_ = true;        // the source's end is in the ring
  bool reclaim_ = false;       // stale blocks wait to be taken back from the ring
  bool lead_pending_ = false;  // the next block written is a new source's first
  std::size_t lead_blocks_ = 1;

  // Shared.
  std::atomic<std::uint64_t> generation_{0};     // the engine's latest order
  std::atomic<bool> has_source_{false};          // ... has a source
  std::atomic<std::uint64_t> fed_all_of_{0};     // the generation whose end is in the ring
  std::atomic<std::uint64_t> finished_of_{0};    // the generation the output has played to its end
  std::atomic<std::uint64_t> position_of_{0};    // the generation position_ns_ belongs to
  std::atomic<std::int64_t> position_ns_{0};
  std::atomic<std::size_t> write_index_{0};
  std::atomic<std::size_t> read_index_{0};
  std::atomic<bool> consumer_busy_{false};       // held by the stream thread while it renders
  std::atomic<bool> paused_{false};
  std::atomic<float> volume_{1.0f};
  std::atomic<LevelOut> level_out_{nullptr};
  std::atomic<std::uint64_t> take_back_from_{0};  // an order take_back() is to take back from
  std::size_t owed_silence_ = 0;  // stream thread: frames taken back that nothing has replaced yet
  std::function<void()> on_ended_;
  // Stream thread (or the feeder while it holds consumer_busy_).
  std::size_t read_offset_ = 0;
  // Stream thread: what was handed out, dry, the stage, and the settings last used.
  std::unique_ptr<OutputStage> stage_;
  std::size_t history_frames_;
  std::vector<float> history_;
  std::vector<float> scratch_;
  std::uint64_t handed_ = 0;  // frames handed out so far
  std::uint64_t used_settings_ = 0;
  float used_volume_ = 1.0f;
  // The stage's level readings by slot, published once the sound they measured is heard.
  struct Reading {
    std::uint64_t step = 0;  // the reading's slot, as a step count from the first frame
    float peak = 0.0f, rms = 0.0f;
    bool set = false;
  };
  std::vector<Reading> readings_;
  // Where a new source's first frame was handed out, by slot like the readings, so that the
  // stage hears of it again when it runs over those frames again.
  struct SourceStart {
    std::uint64_t frame = std::uint64_t(-1);
    LevelSum lead;
  };
  std::vector<SourceStart> starts_;
  std::uint64_t published_step_ = std::uint64_t(-1);
  std::size_t unheard_frames_ = 0;
  std::array<Mark, kMarks> marks_{};
  std::uint64_t marks_made_ = 0;
  // What heard() reads, written under a sequence count by whoever tells the unheard frames.
  std::atomic<std::uint32_t> heard_sequence_{0};
  std::atomic<std::uint64_t> heard_generation_{0};
  std::atomic<std::int64_t> heard_ns_{0};
  std::atomic<bool> heard_ended_{false};
  std::atomic<std::int64_t> frames_to_next_{-1};

  std::condition_variable ready_;  // the feeder wrote a block; for wait_ready
  std::thread feeder_;
};

// Sums its sinks into the stream's buffer.
class Mixer final : public AudioRenderer {
 public:
  static constexpr std::size_t kMaxSinks = 4;

  explicit Mixer(StreamConfig config) : config_(config) {}
  // Engine thread. The mixer keeps the sink alive as long as the stream may pull it.
  std::shared_ptr<Sink> new_sink();
  void render(float* out, std::size_t frames) noexcept override;
  void render_waiting(float* out, std::size_t frames) override;
  std::size_t render_ready(float* out, std::size_t frames) noexcept override;
  bool settings_changed() const noexcept override;
  std::size_t render_again(float* out, std::size_t frames) noexcept override;
  std::size_t take_back() noexcept override;
  void set_unheard_frames(std::size_t frames) noexcept override;
  StreamConfig config() const { return config_; }

 private:

  StreamConfig config_;
  std::array<std::atomic<Sink*>, kMaxSinks> slots_{};
  std::vector<std::shared_ptr<Sink>> sinks_;
};

}  // namespace orvalin
