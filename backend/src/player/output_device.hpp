#pragma once
// Opening the default output with a preferred rate and its fallbacks, and reading the default
// device's name. Runs on the audio thread, except the stream-error callback.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/audio_host.hpp"
#include "audio/playback_sink.hpp"
#include "model/expected.hpp"

namespace orvalin {

// Raised by the stream thread, read and cleared by the audio thread. Every output opened gets the
// same flag.
using StreamErrorFlag = std::shared_ptr<std::atomic<bool>>;

struct OutputDevice {
  std::unique_ptr<AudioStream> stream;
  std::shared_ptr<Mixer> mixer;
};

// The default device's configuration at `rate`; when that is refused, each supported range's
// highest rate, 44100 when it lies strictly inside the range, then its lowest. When nothing
// opens, the error of the first attempt.
Expected<OutputDevice, std::string> open_output(AudioHost& host, std::uint32_t rate, const StreamErrorFlag& stream_error);

// None when there is no default device or its name cannot be read.
std::optional<std::string> default_output_name(AudioHost& host);

// Logs the stream's error and raises the flag; nothing else.
void on_stream_error(const StreamErrorFlag& stream_error, const std::string& error) noexcept;

// A name as the device-change log line shows it: Some("…") or None.
std::string debug_form(const std::optional<std::string>& name);

}  // namespace orvalin
