#pragma once
// Sample-rate conversion of interleaved float frames with libsoxr at high quality.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "model/expected.hpp"

struct soxr;

namespace orvalin {

class Resampler {
 public:
  static Expected<std::unique_ptr<Resampler>, std::string> create(std::uint32_t in_rate, std::uint32_t out_rate,
                                                                  std::uint16_t channels);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Converts what it can of `in_frames`; `used` gets the input frames taken. Returns output frames.
  std::size_t process(const float* in, std::size_t in_frames, std::size_t& used, float* out,
                      std::size_t out_frames) noexcept;
  // At the end of the input: hands out what the filter still holds; 0 once it is empty.
  std::size_t flush(float* out, std::size_t out_frames) noexcept;
  // Forgets the signal so far, for a new start after a seek.
  void clear() noexcept;

  std::uint16_t channels() const { return channels_; }

 private:
  Resampler(soxr* handle, std::uint16_t channels) : handle_(handle), channels_(channels) {}
  soxr* handle_;
  std::uint16_t channels_;
};

}  // namespace orvalin
