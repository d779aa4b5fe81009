#pragma once
// The HTTP clients' idle limit, shortened for one test and put back after it.
#include <chrono>

#include "profile/http_client.hpp"

namespace orvalin::testing {

class ShortIdleLimit {
 public:
  explicit ShortIdleLimit(std::chrono::milliseconds limit) { set_default_idle_limit(limit); }
  ~ShortIdleLimit() { set_default_idle_limit(kDefaultIdleLimit); }
  ShortIdleLimit(const ShortIdleLimit&) = delete;
  ShortIdleLimit& operator=(const ShortIdleLimit&) = delete;
};

}  // namespace orvalin::testing
