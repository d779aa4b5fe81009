#pragma once
#include <cstddef>
#include <string>

namespace orvalin::json {

// A failed read. `line` is 0 when the value did not come from a text (a DOM value),
// so there is no position to report.
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, followed by " at line {} column {}" when the read had a position.
  std::string to_string() const;
  bool operator==(const Error&) const = default;
};

}  // namespace orvalin::json
