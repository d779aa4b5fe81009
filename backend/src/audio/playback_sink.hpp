#pragma once
// The playback sink and the mixer the output stream pulls.
//
// The engine thread (append, play, pause, stop, volume, seek, position, is-empty) and the
// stream thread (render) share no lock. Every change of what plays is an immutable order that
// the engine publishes into one atomic slot; the stream thread takes the latest order at the
// start of a render and says which one it took. The engine keeps every order, with the track
// and resampler it names, until the stream thread has moved past it, so the stream thread
// never frees, allocates or waits.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_host.hpp"
#include "audio/channel_map.hpp"
#include "audio/resampler.hpp"
#include "audio/sample_source.hpp"

namespace orvalin {

// Frames rendered at a time through a track's buffers.
inline constexpr std::size_t kRenderChunkFrames = 1024;

class TrackChain;

class Sink {
 public:
  explicit Sink(StreamConfig output);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Engine thread. Queues a source after the channel map and the conversion to the output rate.
  Expected<void, std::string> append(std::unique_ptr<SampleSource> source);
  void play() { paused_.store(false, std::memory_order_relaxed); }
  void pause() { paused_.store(true, std::memory_order_relaxed); }
  bool is_paused() const { return paused_.load(std::memory_order_relaxed); }
  // Drops every queued source.
  void stop();
  void set_volume(float volume) { volume_.store(volume, std::memory_order_relaxed); }
  float volume() const { return volume_.load(std::memory_order_relaxed); }
  // Refused only when nothing is queued; the source itself seeks on the stream thread.
  Expected<void, std::string> try_seek(double position_secs);
  // Seconds into the current source, as far as the stream thread has pulled it.
  double position_secs() const;
  // No source left to play.
  bool empty() const;

  // Stream thread: adds this sink's frames to `out`.
  void render_add(float* out, std::size_t frames) noexcept;

 private:
  struct Order {
    std::uint64_t id = 0;
    std::shared_ptr<TrackChain> chain;    // none: stopped
    std::shared_ptr<Resampler> resampler;  // the one to use from this order on; none when the rates match
    std::optional<std::int64_t> seek_ns;
  };

  void publish(std::unique_ptr<Order> order);
  void collect();
  void take_order() noexcept;

  StreamConfig output_;
  // Engine thread only.
  std::deque<std::unique_ptr<Order>> orders_;
  Order* latest_ = nullptr;
  std::uint64_t next_order_ = 1;
  std::uint64_t next_chain_ = 1;
  // Shared.
  std::atomic<Order*> pending_{nullptr};
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<std::uint64_t> finished_chain_{0};
  std::atomic<std::int64_t> position_ns_{0};
  std::atomic<bool> paused_{false};
  std::atomic<float> volume_{1.0f};
  // Stream thread only.
  TrackChain* current_ = nullptr;
  std::vector<float> scratch_;
};

// Sums its sinks into the stream's buffer.
class Mixer final : public AudioRenderer {
 public:
  static constexpr std::size_t kMaxSinks = 4;

  explicit Mixer(StreamConfig config) : config_(config) {}
  // Engine thread. The mixer keeps the sink alive as long as the stream may pull it.
  std::shared_ptr<Sink> new_sink();
  void render(float* out, std::size_t frames) noexcept override;
  StreamConfig config() const { return config_; }

 private:
  StreamConfig config_;
  std::array<std::atomic<Sink*>, kMaxSinks> slots_{};
  std::vector<std::shared_ptr<Sink>> sinks_;
};

}  // namespace orvalin
