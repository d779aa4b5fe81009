#pragma once
// Monotonic time and sleeping behind a seam, so that timers run in tests without real waiting.
#include <chrono>
#include <memory>
#include <thread>

namespace orvalin {

struct Clock {
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual void sleep_for(duration d) = 0;
};

// The steady clock and the thread's own sleep.
inline std::shared_ptr<Clock> system_clock() {
  struct SteadyClock final : Clock {
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
  };
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace orvalin
