#pragma once
// Our code and its floor timed in turn within each iteration, so both see the same machine; the
// ratio of their totals is what a benchmark reports.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace orvalin::bench {

template <class F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle of the samples: a sync to disk or a busy machine now and then makes one round take
// many times its usual time.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Ratio {
  double ours = 0, floor = 0;
};

inline void report(benchmark::State& state, Ratio& ratio, double ours, double floor) {
  ratio = {ours, floor};
  state.counters["ours_ms"] = ours * 1000 / static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / floor;
}

}  // namespace orvalin::bench
