#pragma once
// The process's peak resident size, for the tests that bound what a reply costs.
#include <cstddef>
#include <fstream>
#include <string>

namespace orvalin::testing {

// The peak resident size since the last reset_peak_memory, in bytes.
inline std::size_t peak_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Lets the peak start again from the present size.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace orvalin::testing
