#pragma once
#include <cstdio>
#include <mutex>
#include <string>

namespace orvalin::cli {

// The runner's one way to standard output: whole lines, one at a time, flushed at once, so the
// answers and events of different threads never interleave.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  void write_line(std::string line);

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

}  // namespace orvalin::cli
