#include "library/file_read_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvalin {

namespace {

// Tags, the first audio frames and the trailing tags of a file each fit in one window.
constexpr long kWindow = 64 * 1024;
constexpr long kPage = 4096;

}  // namespace

FileReadStream::FileReadStream(const std::filesystem::path& path) : path_(path.native()) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  length_ = static_cast<long>(st.st_size);
}

FileReadStream::~FileReadStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileReadStream::read_at(long offset, char* out, std::size_t count) const {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, out + done, count - done, offset + static_cast<long>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

TagLib::ByteVector FileReadStream::readBlock(unsigned long length) {
  if (fd_ < 0 || length == 0 || position_ >= length_) return {};
  // Never more than the file holds, whatever size a damaged tag claims.
  const std::size_t wanted = std::min<unsigned long>(length, static_cast<unsigned long>(length_ - position_));
  TagLib::ByteVector out(static_cast<unsigned int>(wanted), '\0');
  const long end = position_ + static_cast<long>(wanted);
  std::size_t got;
  if (position_ >= window_start_ && end <= window_start_ + static_cast<long>(window_.size())) {
    std::memcpy(out.data(), window_.data() + (position_ - window_start_), wanted);
    got = wanted;
  } else {
    // Near the end the window holds the file's last bytes, where the trailing tags and the last
    // audio frame are looked for.
    const long start = std::max(0L, std::min(position_ / kPage * kPage, length_ - kWindow));
    if (end > start + kWindow) {
      // More than a window from there on (a large picture or comment): straight into place.
      got = read_at(position_, out.data(), wanted);
    } else {
      window_start_ = start;
      window_.resize(static_cast<std::size_t>(std::min(kWindow, length_ - window_start_)));
      window_.resize(read_at(window_start_, window_.data(), window_.size()));
      // Fewer bytes only when the file has shrunk since it was opened.
      const long available = std::max(0L, window_start_ + static_cast<long>(window_.size()) - position_);
      got = std::min(wanted, static_cast<std::size_t>(available));
      if (got > 0) std::memcpy(out.data(), window_.data() + (position_ - window_start_), got);
    }
  }
  out.resize(static_cast<unsigned int>(got));
  position_ += static_cast<long>(got);
  return out;
}

void FileReadStream::seek(long offset, Position p) {
  const long base = p == Beginning ? 0 : p == Current ? position_ : length_;
  if (base + offset >= 0) position_ = base + offset;
}

}  // namespace orvalin
