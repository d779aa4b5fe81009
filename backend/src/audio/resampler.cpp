/*
 * Converts interleaved float sound between sample rates through one soxr stream that keeps state
 * across calls: process feeds it, flush drains the tail at the end, and clear readies it for
 * unrelated input.
 */
#include "audio/resampler.hpp"

#include <soxr.h>

namespace orvalin {

Expected<std::unique_ptr<Resampler>, std::string> Resampler::create(std::uint32_t in_rate, std::uint32_t out_rate,
                                                                    std::uint16_t channels) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread: the conversion runs on the sink's feeder thread and needs no others.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t handle = soxr_create(in_rate, out_rate, channels, &error, &io, &quality, &runtime);
  if (!handle) return unexpected(std::string("ricampionamento non disponibile: ") + (error ? error : "?"));
  return std::unique_ptr<Resampler>(new Resampler(handle, channels));
}

Resampler::~Resampler() { soxr_delete(handle_); }

void Resampler::clear() noexcept { soxr_clear(handle_); }

// Counts are per channel: 1024 stereo frames are 2048 floats. soxr may take less than it is
// offered, so the next call must resume after `used` frames.
std::size_t Resampler::process(const float* in, std::size_t in_frames, std::size_t& used, float* out,
                               std::size_t out_frames) noexcept {
  std::size_t done = 0;
  used = 0;
  if (soxr_process(handle_, in, in_frames, &used, out, out_frames, &done) != nullptr) return 0;
  return done;
}

// Null input marks the end of the sound; a tail longer than `out_frames` takes repeated calls,
// until one returns 0.
std::size_t Resampler::flush(float* out, std::size_t out_frames) noexcept {
  std::size_t done = 0;
  if (soxr_process(handle_, nullptr, 0, nullptr, out, out_frames, &done) != nullptr) return 0;
  return done;
}

}  // namespace orvalin
