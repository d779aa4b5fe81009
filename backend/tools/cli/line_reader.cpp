/*
 * Cuts a file descriptor's bytes into lines. buffer_ holds what was read and pos_ marks where the
 * unreturned part starts; next looks for a newline there and calls fill for more. An overlong line
 * goes through a CallIdScanner while its bytes are dropped.
 */
#include "line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "call_id.hpp"

namespace orvalin::cli {

namespace {
constexpr std::size_t chunk = 64u * 1024u;
}

// Moves the unread bytes to the front, then appends up to one chunk. End and error both set
// at_end_, so the descriptor is not read again.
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
  // Relative to pos_, so it stays valid when fill shifts the buffer, and a line arriving in many
  // chunks is not searched from its start each time.
  std::size_t scanned = 0;  // bytes after pos_ already searched for the newline
  std::optional<CallIdScanner> skipping;  // set once the line is known to be too long
  const auto too_long = [&skipping] { return Item{Kind::TooLong, {}, 0, skipping->id()}; };
  for (;;) {
    const char* from = buffer_.data() + pos_ + scanned;
    if (const void* nl = std::memchr(from, '\n', buffer_.size() - pos_ - scanned)) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nl) - (buffer_.data() + pos_));
      if (!skipping && length > cap_) skipping.emplace();
      // Once skipping, length covers just the rest of the line, so the cap is not tested again.
      if (skipping) {
        skipping->feed(std::string_view(buffer_).substr(pos_, length));
        pos_ += length + 1;
        return too_long();
      }
      std::string line = buffer_.substr(pos_, length);
      pos_ += length + 1;
      return {Kind::Line, std::move(line)};
    }
    // Past the cap without a newline: scan what has come and drop it, and so on as the rest comes.
    if (!skipping && buffer_.size() - pos_ > cap_) skipping.emplace();
    if (skipping) {
      if (!skipping->finished()) skipping->feed(std::string_view(buffer_).substr(pos_));
      buffer_.clear();
      pos_ = 0;
    }
    scanned = buffer_.size() - pos_;
    if (!fill()) {
      if (skipping) return too_long();
      // An unfinished last line is returned before a read error, which the following call reports
      // once.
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
