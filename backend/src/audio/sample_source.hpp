#pragma once
// A stream of interleaved 32-bit float samples, pulled one at a time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "model/expected.hpp"

namespace orvalin {

// The seek's failure is the source's own error text.
using SeekResult = Expected<void, std::string>;

// Where a source that meters what it hands out gives its readings, instead of publishing them:
// the sink holds each one back until the output reaches the samples it measured.
class LevelListener {
 public:
  virtual ~LevelListener() = default;
  virtual void on_level(float peak, float rms) noexcept = 0;
};

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // The next sample, or none at the end of the stream.
  virtual std::optional<float> next() = 0;
  // Sources that decode in blocks hand out up to `max` samples at once, whole frames all in the
  // format channels() and sample_rate() tell after the call, valid until the source is next used;
  // empty at the end. The others answer none and are pulled a sample at a time.
  virtual std::optional<std::span<const float>> next_run(std::size_t max) {
    (void)max;
    return std::nullopt;
  }
  // The current layout; both may change while the stream plays.
  virtual std::uint16_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  virtual SeekResult try_seek(double position_secs) = 0;
  // Sources without a meter ignore it.
  virtual void listen_to_level(LevelListener* listener) { (void)listener; }
};

}  // namespace orvalin
