/*
 * Scoped guards that call a limit's setter twice: with the shortened value on construction and
 * with the usual constant on destruction.
 */
#pragma once
// The HTTP clients' idle limit, speed floor window and head limit, shortened for one test and put
// back after it.
#include <chrono>

#include "net/http_client.hpp"

namespace orvalin::testing {

// The destructor sets the `usual` value it was given, not the one in force before, so an inner
// guard on the same limit would end the outer one's shortening early.
class ShortClientLimit {
 public:
  using Setter = void (*)(std::chrono::milliseconds);
  ShortClientLimit(Setter set, std::chrono::milliseconds shortened, std::chrono::milliseconds usual)
      : set_(set), usual_(usual) {
    set_(shortened);
  }
  ~ShortClientLimit() { set_(usual_); }
  // A copy would put the limit back when it died, while the first guard still stood.
  ShortClientLimit(const ShortClientLimit&) = delete;
  ShortClientLimit& operator=(const ShortClientLimit&) = delete;

 private:
  Setter set_;
  std::chrono::milliseconds usual_;
};

struct ShortIdleLimit : ShortClientLimit {
  explicit ShortIdleLimit(std::chrono::milliseconds limit)
      : ShortClientLimit(&set_default_idle_limit, limit, kDefaultIdleLimit) {}
};

struct ShortSpeedFloorWindow : ShortClientLimit {
  explicit ShortSpeedFloorWindow(std::chrono::milliseconds window)
      : ShortClientLimit(&set_speed_floor_window, window, kDefaultSpeedFloorWindow) {}
};

struct ShortHeadLimit : ShortClientLimit {
  explicit ShortHeadLimit(std::chrono::milliseconds limit) : ShortClientLimit(&set_head_limit, limit, kDefaultHeadLimit) {}
};

}  // namespace orvalin::testing
