#pragma once
// A stream of interleaved 32-bit float samples, pulled one at a time.
#include <cstdint>
#include <optional>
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
  // The current layout; both may change while the stream plays.
  virtual std::uint16_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  virtual SeekResult try_seek(double position_secs) = 0;
  // Sources without a meter ignore it.
  virtual void listen_to_level(LevelListener* listener) { (void)listener; }
};

}  // namespace orvalin
