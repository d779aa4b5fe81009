#pragma once
// Standard input as lines of bounded length: a line longer than the cap is skipped whole, scanned
// as it passes for its call's id, so no input can take the runner's memory past the cap and the
// line can still be answered.
#include <cstddef>
#include <optional>
#include <string>

namespace orvalin::cli {

inline constexpr std::size_t line_cap = 16u * 1024u * 1024u;

class LineReader {
 public:
  enum class Kind { Line, TooLong, End, Error };
  struct Item {
    Kind kind;
    std::string text;  // the line without its newline, for Line
    int error = 0;     // errno, for Error
    std::optional<std::string> call_id = std::nullopt;  // for TooLong: the compact JSON of its top-level "id"
  };

  explicit LineReader(int fd, std::size_t cap = line_cap) : fd_(fd), cap_(cap) {}

  // The next line; a last line without a newline counts. After End or Error, End.
  Item next();

 private:
  bool fill();  // false at the end of input or on a read error

  int fd_;
  std::size_t cap_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool at_end_ = false;
  int error_ = 0;
};

}  // namespace orvalin::cli
