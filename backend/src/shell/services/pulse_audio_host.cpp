#include "shell/services/pulse_audio_host.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalin {
namespace {

// A deep queue in the server rides out a busy machine, as deep as the server gives a plain client;
// pause, jumps and the sliders do not wait for it (the stream is corked, flushed or rewritten).
constexpr pa_usec_t kTargetLatencyUsec = 2'000'000;
// The stream thread wakes this often while playing, which is the bulk of what playing costs it; a
// change of the volume or the adjustments does not wait for it (take_new_settings). The level
// shown follows what is heard at this pace.
constexpr pa_usec_t kRequestUsec = 50'000;
// While the sound to come is not ready, the stream looks again this often.
constexpr pa_usec_t kStarvedRetryUsec = 10'000;
// A queue waiting to be full starts anyway once this many looks in a row found nothing more: the
// list ends sooner, or its sound comes slowly.
constexpr int kStartAfterEmptyLooks = 3;
// Before the server has told the stream's timing: as much as the stream may hold.
constexpr double kUnknownDelaySecs = 2.0 * kTargetLatencyUsec / 1e6;

// Holds the loop's lock for a scope; libpulse objects are touched only under it.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

std::string context_error(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

// Under the loop's lock: until the operation has its answer, or the connection is gone.
void wait_for_operation(pa_threaded_mainloop* loop, pa_operation* op) {
  if (!op) return;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
  pa_operation_unref(op);
}

class PulseStream final : public AudioStream {
 public:
  PulseStream(pa_threaded_mainloop* loop, StreamConfig config, std::shared_ptr<AudioRenderer> renderer,
              StreamErrorCallback on_error)
      : loop_(loop), config_(config), renderer_(std::move(renderer)), on_error_(std::move(on_error)) {}

  ~PulseStream() override {
    if (!stream_) return;
    LoopLock lock(loop_);
    if (retry_) pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  StreamConfig config() const override { return config_; }

  void set_corked(bool corked) override {
    LoopLock lock(loop_);
    if (!stream_ || corked == corked_) return;
    corked_ = corked;
    if (!corked && discard_) {
      discard_ = false;
      flush();
    }
    empty_looks_ = 0;
    drained_.reset();
    if (corked) {
      unref(pa_stream_cork(stream_, 1, nullptr, nullptr));
      return;
    }
    // The server's clock, as the library interpolates it, runs on from the last timing it was
    // told, however long ago (the stream's open, at first): what is heard is asked again once the
    // stream runs, and nothing is read from the clock or written meanwhile.
    timing_fresh_ = false;
    wait_for(pa_stream_cork(stream_, 0, &on_done, loop_));
    wait_for(pa_stream_update_timing_info(stream_, &on_done, loop_));
    timing_fresh_ = true;
    top_up();
  }

  void discard_queued() override {
    LoopLock lock(loop_);
    if (!stream_) return;
    if (corked_) {
      discard_ = true;
    } else {
      flush();
    }
  }

  double cork_and_count_unheard() override {
    LoopLock lock(loop_);
    if (!stream_) return 0.0;
    if (!corked_) {
      corked_ = true;
      wait_for(pa_stream_cork(stream_, 1, &on_done, loop_));
    }
    wait_for(pa_stream_update_timing_info(stream_, &on_done, loop_));
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (!timing || timing->write_index_corrupt || timing->read_index_corrupt) return delay_unlocked();
    const std::int64_t held = std::max<std::int64_t>(timing->write_index - timing->read_index, 0);
    renderer_->set_unheard_frames(static_cast<std::size_t>(held) / frame_bytes_);
    return static_cast<double>(held) / static_cast<double>(frame_bytes_ * config_.sample_rate);
  }

  void report_unheard() override {
    LoopLock lock(loop_);
    if (stream_ && ready_) tell_unheard();
  }

  double delay_secs() override {
    LoopLock lock(loop_);
    return delay_unlocked();
  }

  void take_new_settings() override {
    LoopLock lock(loop_);
    if (!stream_ || !ready_ || corked_) return;  // a corked stream rewrites when it runs again
    top_up();
  }

 private:
  double delay_unlocked() {
    LoopLock lock(loop_);
    const std::optional<pa_usec_t> usec = stream_ ? unheard_usec() : std::nullopt;
    return usec ? static_cast<double>(*usec) / 1e6 : kUnknownDelaySecs;
  }

  // Under the loop's lock: how long until the last frame handed over is heard. Once the server
  // has taken all the stream held (it ran dry, at a list's end), libpulse's clock stands where it
  // was, as if the sound had stopped there; but a sink that renders ahead still holds that much
  // of it and plays it at its own pace: counted down from there.
  std::optional<pa_usec_t> unheard_usec() {
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &usec, &negative) < 0) return std::nullopt;
    if (negative) usec = 0;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    const bool drained = !corked_ && timing && !timing->playing && !timing->read_index_corrupt &&
                         !timing->write_index_corrupt && timing->read_index >= timing->write_index;
    if (!drained) {
      drained_.reset();
      return usec;
    }
    const pa_usec_t now = pa_rtclock_now();
    if (!drained_) drained_ = Drained{now, usec};
    const pa_usec_t since = now - drained_->at;
    return drained_->unheard > since ? drained_->unheard - since : 0;
  }

  static void on_done(pa_stream*, int, void* loop) noexcept {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  void wait_for(pa_operation* op) { wait_for_operation(loop_, op); }

 public:

  // Under the loop's lock: connects to the default sink and waits until it plays or fails.
  Expected<void, std::string> connect(pa_context* context) {
    const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32NE, config_.sample_rate, static_cast<std::uint8_t>(config_.channels)};
    if (!pa_sample_spec_valid(&sample_format)) return unexpected(std::string("configurazione audio non valida"));
    pa_channel_map map;
    pa_channel_map_init_extend(&map, config_.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(context, "Riproduzione", &sample_format, &map);
    if (!stream_) return unexpected(context_error(context));
    frame_bytes_ = pa_frame_size(&sample_format);
    again_.resize(static_cast<std::size_t>(2.0 * kTargetLatencyUsec / 1e6 * config_.sample_rate) * config_.channels);
    pa_stream_set_state_callback(stream_, &on_state, this);
    pa_stream_set_write_callback(stream_, &on_write, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec, &sample_format));
    // The server starts (at first, after a flush or a hole) only once the queue is full, as for
    // pacat: started on less, a sink that renders ahead takes it all at once, and each write after
    // it ends an underrun that the sink rewinds for. What never fills it is started by top_up.
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestUsec, &sample_format));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                      PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_NOT_MONOTONIC | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      return unexpected(context_error(context));
    }
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return unexpected(context_error(context));
      pa_threaded_mainloop_wait(loop_);
    }
    ready_ = true;
    return {};
  }

 private:
  static void on_state(pa_stream* stream, void* data) noexcept {
    auto* self = static_cast<PulseStream*>(data);
    try {
      if (self->ready_ && !self->reported_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        self->reported_ = true;
        self->on_error_(context_error(pa_stream_get_context(stream)));
      }
    } catch (...) {
      // The error is lost; the stall watchdog still notices a stream that stopped.
    }
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_write(pa_stream*, std::size_t, void* data) noexcept { static_cast<PulseStream*>(data)->top_up(); }

  static void on_retry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) noexcept {
    auto* self = static_cast<PulseStream*>(data);
    self->retry_armed_ = false;
    if (!self->corked_) self->top_up();
  }

  // Under the loop's lock: what the server holds and has not played, to the renderer. Between two
  // timing updates the server's clock is interpolated, so this follows what is heard closely. The
  // clock may run back to a timing that corrects it rather than stand still until the sound has
  // caught up (the engine never tells a position behind one told).
  void tell_unheard() noexcept {
    if (!timing_fresh_) return;
    if (const std::optional<pa_usec_t> usec = unheard_usec()) {
      renderer_->set_unheard_frames(static_cast<std::size_t>(*usec * config_.sample_rate / 1'000'000));
    }
  }

  // Under the loop's lock: writes what the server has room for and the renderer has ready.
  void top_up() noexcept {
    // A corked stream is written once it runs: what it held then would be dropped at a jump, and
    // each write into its empty queue would end an underrun that a rewinding sink rewinds for.
    if (corked_ || !timing_fresh_) return;
    try {
      tell_unheard();
      // Written over from where the renderer took back, with the next write.
      const std::size_t back = std::min(renderer_->take_back(), written_);
      back_frames_ += back;
      written_ -= back;
      if (renderer_->settings_changed()) rewrite();
      std::size_t bytes = pa_stream_writable_size(stream_);
      if (bytes == static_cast<std::size_t>(-1)) return;
      while (bytes >= frame_bytes_) {
        void* buffer = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream_, &buffer, &size) < 0 || !buffer) return;
        const std::size_t frames = size / frame_bytes_;
        const std::size_t rendered = frames == 0 ? 0 : renderer_->render_ready(static_cast<float*>(buffer), frames);
        if (rendered == 0) {
          pa_stream_cancel_write(stream_);
          if (frames > 0) {
            if (++empty_looks_ == kStartAfterEmptyLooks) unref(pa_stream_trigger(stream_, nullptr, nullptr));
            arm_retry();
          }
          return;
        }
        empty_looks_ = 0;
        const auto offset = -static_cast<std::int64_t>(std::exchange(back_frames_, 0) * frame_bytes_);
        if (pa_stream_write(stream_, buffer, rendered * frame_bytes_, nullptr, offset, PA_SEEK_RELATIVE) < 0) return;
        bytes -= rendered * frame_bytes_;
        written_ += rendered;
        if (rendered < frames) {
          arm_retry();
          return;
        }
      }
    } catch (...) {
      // Nothing more is written this time; the next request asks again.
    }
  }

  // What the server holds, and a little more, replaced by the same frames rendered with the
  // settings of now; the part the server has already played is dropped by it.
  void rewrite() {
    pa_usec_t usec = 0;
    int negative = 0;
    std::size_t frames = written_;
    if (pa_stream_get_latency(stream_, &usec, &negative) == 0 && !negative) {
      frames = std::min<std::size_t>(frames, static_cast<std::size_t>(usec * 1.1 * config_.sample_rate / 1e6) +
                                                 config_.sample_rate / 100);
    }
    frames = std::min(frames, again_.size() / config_.channels);
    const std::size_t n = renderer_->render_again(again_.data(), frames);
    if (n == 0) return;
    const auto bytes = static_cast<std::int64_t>(n * frame_bytes_);
    const auto back = static_cast<std::int64_t>(std::exchange(back_frames_, 0) * frame_bytes_);
    pa_stream_write(stream_, again_.data(), static_cast<std::size_t>(bytes), nullptr, -bytes - back, PA_SEEK_RELATIVE);
  }

  void flush() {
    unref(pa_stream_flush(stream_, nullptr, nullptr));
    written_ = 0;
    back_frames_ = 0;
    empty_looks_ = 0;
    drained_.reset();
  }

  // The server asks again only once it has played more: the rest of this request is ours to
  // come back for.
  void arm_retry() {
    if (retry_armed_) return;
    pa_context* context = pa_stream_get_context(stream_);
    const pa_usec_t at = pa_rtclock_now() + kStarvedRetryUsec;
    if (retry_) {
      pa_context_rttime_restart(context, retry_, at);
    } else {
      retry_ = pa_context_rttime_new(context, at, &on_retry, this);
    }
    retry_armed_ = retry_ != nullptr;
  }

  static void unref(pa_operation* op) {
    if (op) pa_operation_unref(op);
  }

  pa_threaded_mainloop* loop_;
  StreamConfig config_;
  std::shared_ptr<AudioRenderer> renderer_;
  StreamErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  std::size_t frame_bytes_ = 4;
  bool ready_ = false;
  bool reported_ = false;
  bool corked_ = true;
  bool timing_fresh_ = true;  // false while a stream set running waits for the server's timing
  bool discard_ = true;  // a new stream holds only what was rendered before anything played
  pa_time_event* retry_ = nullptr;
  bool retry_armed_ = false;
  int empty_looks_ = 0;  // top-ups in a row that found nothing ready
  struct Drained {
    pa_usec_t at = 0;       // when the stream was first seen run dry
    pa_usec_t unheard = 0;  // what the sink still held of it then
  };
  std::optional<Drained> drained_;
  std::size_t written_ = 0;  // frames written since the last flush
  std::size_t back_frames_ = 0;  // taken back by the renderer: the next write goes over them
  std::vector<float> again_;  // what a rewrite hands the server
};

class PulseAudioHost final : public AudioHost {
 public:
  PulseAudioHost() : loop_(pa_threaded_mainloop_new()) {
    if (!loop_) return;
    pa_threaded_mainloop_set_name(loop_, kOutputThreadName);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  ~PulseAudioHost() override {
    if (!loop_) return;
    {
      LoopLock lock(loop_);
      drop_context();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  Expected<StreamConfig, std::string> default_config() override {
    if (!loop_) return unexpected(std::string(kNoLoop));
    LoopLock lock(loop_);
    if (auto ready = ensure_context(); !ready) return unexpected(std::move(ready.error()));
    const std::optional<std::string> sink = default_sink_name();
    if (!sink) return unexpected(std::string("nessun dispositivo di uscita predefinito"));
    struct Found {
      pa_threaded_mainloop* loop;
      std::optional<pa_sample_spec> sample_format;
    } found{loop_, std::nullopt};
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* data) noexcept {
      auto* f = static_cast<Found*>(data);
      if (eol == 0 && info) f->sample_format = info->sample_spec;
      pa_threaded_mainloop_signal(f->loop, 0);
    };
    wait_for(pa_context_get_sink_info_by_name(context_, sink->c_str(), on_sink, &found));
    if (!found.sample_format) return unexpected(std::string("nessun dispositivo di uscita predefinito"));
    // At most stereo, in the standard left-right layout: the server places it on the sink's own
    // channels (the front right of a 5.1 or 7.1 card is no channel 1), and our tracks are mixed
    // to stereo anyway.
    const auto channels = static_cast<std::uint16_t>(std::min<std::uint8_t>(found.sample_format->channels, 2));
    return StreamConfig{found.sample_format->rate, channels};
  }

  Expected<std::vector<ConfigRange>, std::string> supported_ranges() override {
    auto config = default_config();
    if (!config) return unexpected(std::move(config.error()));
    // The server converts any rate it is given to the device's own.
    return std::vector<ConfigRange>{ConfigRange{config->channels, 8000, 192000}};
  }

  // Polled once a second by the engine: answered from the name the server last announced, so
  // that a poll costs no round trip.
  std::optional<std::string> default_device_name() override {
    if (!loop_) return std::nullopt;
    LoopLock lock(loop_);
    if (!ensure_context()) return std::nullopt;
    return announced_sink_;
  }

  Expected<std::unique_ptr<AudioStream>, std::string> open_stream(const StreamConfig& config,
                                                                  std::shared_ptr<AudioRenderer> renderer,
                                                                  StreamErrorCallback on_error) override {
    if (!loop_) return unexpected(std::string(kNoLoop));
    auto stream = std::make_unique<PulseStream>(loop_, config, std::move(renderer), std::move(on_error));
    {
      LoopLock lock(loop_);
      if (auto ready = ensure_context(); !ready) return unexpected(std::move(ready.error()));
      if (auto connected = stream->connect(context_); !connected) return unexpected(std::move(connected.error()));
    }
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

 private:
  static constexpr const char* kNoLoop = "impossibile avviare il ciclo di PulseAudio";

  static void on_context_state(pa_context*, void* data) noexcept {
    pa_threaded_mainloop_signal(static_cast<PulseAudioHost*>(data)->loop_, 0);
  }

  // A change of the server's settings (the default sink among them): ask for its new name.
  static void on_server_event(pa_context* context, pa_subscription_event_type_t, std::uint32_t, void* data) noexcept {
    auto* self = static_cast<PulseAudioHost*>(data);
    if (pa_operation* op = pa_context_get_server_info(context, &on_announced_info, self)) pa_operation_unref(op);
  }

  static void on_announced_info(pa_context*, const pa_server_info* info, void* data) noexcept {
    auto* self = static_cast<PulseAudioHost*>(data);
    try {
      if (info && info->default_sink_name && *info->default_sink_name) {
        self->announced_sink_ = info->default_sink_name;
      } else {
        self->announced_sink_.reset();
      }
    } catch (...) {
      self->announced_sink_.reset();
    }
  }

  void drop_context() {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  // Under the lock: a connected context, made again when the server went away.
  Expected<void, std::string> ensure_context() {
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return {};
    drop_context();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orvalin");
    if (!context_) return unexpected(std::string("impossibile creare il contesto di PulseAudio"));
    pa_context_set_state_callback(context_, &on_context_state, this);
    // A music player never starts a sound server of its own.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      std::string error = context_error(context_);
      drop_context();
      return unexpected(std::move(error));
    }
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        std::string error = context_error(context_);
        drop_context();
        return unexpected(std::move(error));
      }
      pa_threaded_mainloop_wait(loop_);
    }
    pa_context_set_subscribe_callback(context_, &on_server_event, this);
    auto on_subscribed = [](pa_context*, int, void* data) noexcept {
      pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0);
    };
    wait_for(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, on_subscribed, loop_));
    announced_sink_ = default_sink_name();
    return {};
  }

  void wait_for(pa_operation* op) { wait_for_operation(loop_, op); }

  std::optional<std::string> default_sink_name() {
    struct Found {
      pa_threaded_mainloop* loop;
      std::optional<std::string> name;
    } found{loop_, std::nullopt};
    auto on_info = [](pa_context*, const pa_server_info* info, void* data) noexcept {
      auto* f = static_cast<Found*>(data);
      try {
        if (info && info->default_sink_name && *info->default_sink_name) f->name = info->default_sink_name;
      } catch (...) {
        f->name.reset();
      }
      pa_threaded_mainloop_signal(f->loop, 0);
    };
    wait_for(pa_context_get_server_info(context_, on_info, &found));
    return found.name;
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  std::optional<std::string> announced_sink_;  // under the loop's lock
};

}  // namespace

std::shared_ptr<AudioHost> make_pulse_audio_host() { return std::make_shared<PulseAudioHost>(); }

}  // namespace orvalin
