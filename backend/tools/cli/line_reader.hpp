#pragma once
// Standard input as lines of bounded length: a line longer than the cap is skipped whole and
// only its start is kept, so no input can take the runner's memory past the cap.
#include <cstddef>
#include <string>

namespace orvalin::cli {

inline constexpr std::size_t line_cap = 16u * 1024u * 1024u;

class LineReader {
 public:
  enum class Kind { Line, TooLong, End, Error };
  struct Item {
    Kind kind;
    std::string text;  // the line without its newline; for TooLong, the start of the line
    int error = 0;     // errno, for Error
  };

  explicit LineReader(int fd, std::size_t cap = line_cap, std::size_t kept_start = 64u * 1024u)
      : fd_(fd), cap_(cap), kept_start_(kept_start) {}

  // The next line; a last line without a newline counts. After End or Error, End.
  Item next();

 private:
  bool fill();  // false at the end of input or on a read error

  int fd_;
  std::size_t cap_;
  std::size_t kept_start_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool at_end_ = false;
  int error_ = 0;
};

}  // namespace orvalin::cli
