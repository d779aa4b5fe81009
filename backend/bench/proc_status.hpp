#pragma once
// What the kernel reports of a running process's memory, for the benchmarks that measure it.
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace orvalin::bench {

// The kB figure of one line of /proc/PID/status ("VmHWM", "VmRSS"); -1 when there is none.
inline long status_kb(pid_t pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      return std::atol(line.c_str() + key.size() + 1);
    }
  }
  return -1;
}

// Lets this process's VmHWM start again from its current size (Linux 4.0 and later); false when
// it cannot.
inline bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

}  // namespace orvalin::bench
