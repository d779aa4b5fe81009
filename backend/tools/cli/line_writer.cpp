#include "line_writer.hpp"

namespace orvalin::cli {

void LineWriter::write_line(std::string line) {
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  // One call per line: the log sink writes to the same stream, and stdio keeps each call whole.
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace orvalin::cli
