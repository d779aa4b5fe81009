#pragma once
// A clock that moves only when the test moves it; sleeping moves it at once.
#include <atomic>

#include "core/clock.hpp"

namespace orvalin::testing {

class FakeClock final : public Clock {
 public:
  time_point now() const override { return time_point(duration(ticks_.load())); }
  void sleep_for(duration d) override { advance(d); }
  void advance(duration d) { ticks_ += d.count(); }

 private:
  // Far from the clock's zero, so that "since" instants are never the default value.
  std::atomic<duration::rep> ticks_{std::chrono::duration_cast<duration>(std::chrono::hours(1000)).count()};
};

}  // namespace orvalin::testing
