#include "line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace orvalin::cli {

namespace {
constexpr std::size_t chunk = 64u * 1024u;
}

bool LineReader::fill() {
  if (at_end_) return false;
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  const std::size_t old = buffer_.size();
  buffer_.resize(old + chunk);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + old, chunk);
    if (n > 0) {
      buffer_.resize(old + static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    buffer_.resize(old);
    at_end_ = true;
    if (n < 0) error_ = errno;
    return false;
  }
}

LineReader::Item LineReader::next() {
  std::size_t scanned = 0;  // bytes after pos_ already searched for the newline
  bool too_long = false;
  std::string start;
  for (;;) {
    const char* from = buffer_.data() + pos_ + scanned;
    if (const void* nl = std::memchr(from, '\n', buffer_.size() - pos_ - scanned)) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nl) - (buffer_.data() + pos_));
      if (!too_long && length > cap_) {
        too_long = true;
        start = buffer_.substr(pos_, kept_start_);
      }
      std::string line = too_long ? std::move(start) : buffer_.substr(pos_, length);
      pos_ += length + 1;
      return {too_long ? Kind::TooLong : Kind::Line, std::move(line)};
    }
    if (!too_long && buffer_.size() - pos_ > cap_) {
      // Past the cap without a newline: keep the start, drop the rest as it comes.
      too_long = true;
      start = buffer_.substr(pos_, kept_start_);
    }
    if (too_long) {
      buffer_.clear();
      pos_ = 0;
    }
    scanned = buffer_.size() - pos_;
    if (!fill()) {
      if (too_long) return {Kind::TooLong, std::move(start)};
      if (buffer_.size() > pos_) {
        std::string line = buffer_.substr(pos_);
        pos_ = buffer_.size();
        return {Kind::Line, std::move(line)};
      }
      if (error_ != 0) return {Kind::Error, {}, std::exchange(error_, 0)};
      return {Kind::End, {}};
    }
  }
}

}  // namespace orvalin::cli
