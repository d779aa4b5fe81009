#pragma once
// What the stream thread does to the sound right before it leaves the sink: the sink keeps one
// across its sources and runs it as it copies frames out of its ring, so that a change of the
// settings reaches the sound at once, and again over what the output still holds.
#include <cstddef>
#include <cstdint>

namespace orvalin {

// What a stage's level follows, summed over frames: the sum of its squares and how many readings
// went into it.
struct LevelSum {
  double squares = 0.0;
  std::size_t readings = 0;
};

class OutputStage {
 public:
  // The sink saves the stage's state every this many frames.
  static constexpr std::size_t kStepFrames = 1024;

  virtual ~OutputStage() = default;
  // Stream thread: whole interleaved frames, in place; no lock, wait or allocation.
  virtual void process(float* frames, std::size_t count) noexcept = 0;
  // The state between two frames into `slot` (below the slot count it was made with), and the
  // same state back, with the settings of now.
  virtual void save(std::size_t slot) noexcept = 0;
  virtual void restore(std::size_t slot) noexcept = 0;
  // A reading of the level, once per reading the stage makes.
  virtual bool take_level(float& peak, float& rms) noexcept = 0;
  // Changes whenever the settings process() reads change.
  virtual std::uint64_t settings() const noexcept = 0;
  // Feeder thread, while process() may run, so it reads nothing process() changes: adds what the
  // level follows over `count` frames, before they reach process().
  virtual void measure(const float* frames, std::size_t count, LevelSum& into) const noexcept = 0;
  // Stream thread, between two process() calls: a new source's first frame comes next, and
  // `lead` is measure() over its first frames.
  virtual void source_starts(const LevelSum& lead) noexcept = 0;
};

}  // namespace orvalin
