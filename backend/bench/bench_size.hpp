#pragma once
// The benchmarks' sizes: the measured ones, or tiny ones under `scripts/bench --smoke`, which only
// shows that each benchmark still runs to its end.
#include <cstdlib>
#include <string_view>

namespace orvalin::bench {

inline bool smoke() {
  const char* on = std::getenv("ORVALIN_BENCH_SMOKE");
  return on && std::string_view(on) == "1";
}

template <typename T>
T size(T whole, T tiny) {
  return smoke() ? tiny : whole;
}

}  // namespace orvalin::bench
