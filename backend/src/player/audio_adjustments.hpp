#pragma once
// The values shared without a lock between the commands and the playback threads: the user's
// audio adjustments (read by the output's stream thread; a change is also told to the engine,
// so that it is heard at once) and the level meter's last reading (written by that thread once
// what was measured is heard).
#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>

#include "model/records/player.hpp"
#include "model/records/settings.hpp"

namespace orvalin {

inline constexpr std::uint32_t kAdjustmentMax = 100;

// The four adjustments in one word, so a reader never sees half of a change.
class AudioAdjustments {
 public:
  constexpr AudioAdjustments() : word_(pack(Regolazioni{})) {}

  // The three levels are clamped to at most 100; livello is copied. The watcher hears of it.
  void store(const Regolazioni& r) noexcept {
    word_.store(pack(r), std::memory_order_relaxed);
    std::lock_guard lock(watch_mutex_);
    if (watcher_) watcher_(watcher_context_);
  }
  Regolazioni load() const noexcept { return unpack(word_.load(std::memory_order_relaxed)); }

  // Who plays the adjustments hears of each change at once, on the publisher's thread, rather
  // than at its output's next request for sound: the call must be short and never wait. A new
  // watcher takes the place of the one before; unwatch drops the given one and no other, and once
  // it has returned that watcher is never called again.
  using Watcher = void (*)(void* context) noexcept;
  void watch(Watcher watcher, void* context) noexcept {
    std::lock_guard lock(watch_mutex_);
    watcher_ = watcher;
    watcher_context_ = context;
  }
  void unwatch(void* context) noexcept {
    std::lock_guard lock(watch_mutex_);
    if (watcher_context_ != context) return;
    watcher_ = nullptr;
    watcher_context_ = nullptr;
  }

 private:
  static constexpr std::uint64_t level(std::uint32_t v) { return v < kAdjustmentMax ? v : kAdjustmentMax; }
  static constexpr std::uint64_t pack(const Regolazioni& r) {
    return level(r.spazialita) | level(r.bassi) << 16 | level(r.chiarezza) << 32 |
           std::uint64_t{r.livello ? 1u : 0u} << 48;
  }
  static constexpr Regolazioni unpack(std::uint64_t w) {
    return {static_cast<std::uint32_t>(w & 0xffff), static_cast<std::uint32_t>(w >> 16 & 0xffff),
            static_cast<std::uint32_t>(w >> 32 & 0xffff), (w >> 48 & 1) != 0};
  }

  std::atomic<std::uint64_t> word_;
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
  std::mutex watch_mutex_;
  Watcher watcher_ = nullptr;
  void* watcher_context_ = nullptr;
};

// Peak and rms of the output before the soft clip, as of the last refresh.
class AudioLevelMeter {
 public:
  constexpr AudioLevelMeter() = default;

  void store(float peak, float rms) noexcept {
    const std::uint64_t w = std::uint64_t{std::bit_cast<std::uint32_t>(peak)} |
                            std::uint64_t{std::bit_cast<std::uint32_t>(rms)} << 32;
    word_.store(w, std::memory_order_relaxed);
  }
  void reset() noexcept { word_.store(0, std::memory_order_relaxed); }
  AudioLevel load() const noexcept {
    const std::uint64_t w = word_.load(std::memory_order_relaxed);
    return {std::bit_cast<float>(static_cast<std::uint32_t>(w)), std::bit_cast<float>(static_cast<std::uint32_t>(w >> 32))};
  }

 private:
  std::atomic<std::uint64_t> word_{0};  // all-zero bits are 0.0f and 0.0f
};

constinit inline AudioAdjustments AUDIO_ADJUSTMENTS;
constinit inline AudioLevelMeter AUDIO_LEVEL;

// Set-up and the audio commands hand the adjustments to the feeder thread through this.
inline void publish_audio_adjustments(const Regolazioni& r) noexcept { AUDIO_ADJUSTMENTS.store(r); }
// What player_audio_level answers.
inline AudioLevel read_audio_level() noexcept { return AUDIO_LEVEL.load(); }
// The engine zeroes the meter on Pause and on every stop.
inline void reset_audio_level() noexcept { AUDIO_LEVEL.reset(); }

}  // namespace orvalin
