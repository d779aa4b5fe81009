#pragma once
// The sound system as the player needs it: the default output, what it accepts, and a stream
// that pulls frames from a renderer on the sound system's own thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/expected.hpp"

namespace orvalin {

struct StreamConfig {
  std::uint32_t sample_rate = 44100;
  std::uint16_t channels = 2;

  bool operator==(const StreamConfig&) const = default;
};

// The rates a device accepts at one channel count, inclusive.
struct ConfigRange {
  std::uint16_t channels = 2;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;

  bool operator==(const ConfigRange&) const = default;
};

// Fills interleaved 32-bit float frames. Runs on the stream's thread: it must not lock, allocate
// or wait.
class AudioRenderer {
 public:
  virtual ~AudioRenderer() = default;
  virtual void render(float* out, std::size_t frames) noexcept = 0;
  // For a host that pulls from a thread that may wait (tests, rendering to a file): renders as
  // `render` would if the samples had been ready in time.
  virtual void render_waiting(float* out, std::size_t frames) { render(out, frames); }
  // For a host that keeps a deep buffer: renders only frames whose sound is ready (silence once
  // a track has ended), the count returned; the host asks again a moment later for the rest,
  // rather than queueing silence ahead of the sound to come.
  virtual std::size_t render_ready(float* out, std::size_t frames) noexcept {
    render(out, frames);
    return frames;
  }
  // Before a render, or between two: how many of the frames rendered so far have not been heard
  // yet, so that the renderer knows which of them is being heard now.
  virtual void set_unheard_frames(std::size_t frames) noexcept { (void)frames; }
  // The settings of the sound (volume, adjustments) changed since the last frame rendered: the
  // host should replace what it holds with render_again.
  virtual bool settings_changed() const noexcept { return false; }
  // Before a render: how many of the last frames rendered are taken back, to be replaced by what
  // renders next (the sound queued behind a track's end changed); the host writes over them.
  virtual std::size_t take_back() noexcept { return 0; }
  // The last `frames` frames rendered, rendered again with the settings of now; how many of the
  // last it could, which end where the last render ended.
  virtual std::size_t render_again(float* out, std::size_t frames) noexcept {
    (void)out;
    (void)frames;
    return 0;
  }
};

// An open output stream. Once the destructor has returned the renderer is never called again.
// A stream opens corked: a corked stream asks for no frames, so the device may rest.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual StreamConfig config() const = 0;
  virtual void set_corked(bool corked) = 0;
  // What the sound system holds but has not played is dropped: at once while the stream runs,
  // when it next runs while corked, so that the sound from before a jump is not heard.
  virtual void discard_queued() = 0;
  // The renderer's settings changed: what the sound system holds is rendered again now, not at
  // its next request for frames.
  virtual void take_new_settings() {}
  // Seconds from the newest frame handed over to the one being heard now.
  virtual double delay_secs() { return 0.0; }
  // Tells the renderer now, between two renders, how much of what it rendered is not heard yet
  // (set_unheard_frames): what it handed over less what the sound system still holds.
  virtual void report_unheard() {}
  // Corks the stream and answers, from the sound system, the seconds it holds that were never
  // heard, as it also tells the renderer: exact where the estimate of delay_secs is not, since
  // what the device had taken but not played is either heard or handed back once the stream is
  // corked.
  virtual double cork_and_count_unheard() {
    set_corked(true);
    report_unheard();
    return delay_secs();
  }
};

// Called on the stream's thread with the sound system's error text.
using StreamErrorCallback = std::function<void(const std::string& error)>;

struct AudioHost {
  virtual ~AudioHost() = default;
  // The default device's own configuration; an error when there is no default device.
  virtual Expected<StreamConfig, std::string> default_config() = 0;
  // The default device's configuration ranges, most preferred first.
  virtual Expected<std::vector<ConfigRange>, std::string> supported_ranges() = 0;
  // None when there is no default device or its name cannot be read.
  virtual std::optional<std::string> default_device_name() = 0;
  virtual Expected<std::unique_ptr<AudioStream>, std::string> open_stream(const StreamConfig& config,
                                                                          std::shared_ptr<AudioRenderer> renderer,
                                                                          StreamErrorCallback on_error) = 0;
};

}  // namespace orvalin
