/*
 * Decides whether a path the page asked for names a cover, and opens that cover for reading.
 * requested_cover_name works on the text alone and yields a bare name; open_cover does not check
 * the name again, so it must get one that passed there. The descriptor then lives in a CoverFile,
 * which closes it unless release hands it on. cover_mime looks only at the extension, not at the
 * bytes.
 */
#include "shell/cover_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace orvalin {
namespace {

std::string lower_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/cover" has its dot at 2 and its slash
  // at 4, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

CoverAccess access_for(int error) {
  // ELOOP: the name is a symbolic link. ENXIO: a socket or a FIFO end nobody serves.
  switch (error) {
    case ELOOP:
    case EACCES:
    case EPERM:
    case ENXIO:
      return CoverAccess::Refused;
    default:
      return CoverAccess::NotFound;
  }
}

}  // namespace

std::optional<std::string> requested_cover_name(std::string_view covers_dir, std::string_view requested) {
  if (covers_dir.empty() || covers_dir.front() != '/') return std::nullopt;
  // The size test keeps the index below in range and demands at least one character after the
  // slash: with the folder "/c", "/c/" (3 <= 3) fails and "/c/a" passes.
  if (requested.size() <= covers_dir.size() + 1 || requested.compare(0, covers_dir.size(), covers_dir) != 0 ||
      requested[covers_dir.size()] != '/') {
    return std::nullopt;
  }
  const std::string_view name = requested.substr(covers_dir.size() + 1);
  // The explicit length 2 keeps the NUL in the set; a plain literal would end at it.
  if (name == "." || name.find("..") != std::string_view::npos ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(name);
}

CoverFile::CoverFile(CoverFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

CoverFile& CoverFile::operator=(CoverFile&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

CoverFile::~CoverFile() { close_fd(fd_); }

int CoverFile::release() noexcept { return std::exchange(fd_, -1); }

CoverOpening open_cover(const std::string& covers_dir, const std::string& name, std::uint64_t cap) {
  const int dir = ::open(covers_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {access_for(errno), {}};
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Saved first, since close may overwrite errno.
  const int open_error = errno;
  ::close(dir);
  if (fd < 0) return {access_for(open_error), {}};
  // Owns the descriptor from here, so each early return below closes it.
  CoverFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {CoverAccess::NotFound, {}};
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > cap) {
    return {CoverAccess::Refused, {}};
  }
  // Reads of a regular file block anyway; the flag was only there for the open.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return {CoverAccess::Allowed, CoverFile(file.release(), static_cast<std::uint64_t>(st.st_size))};
}

std::string cover_mime(std::string_view path) {
  const std::string ext = lower_extension(path);
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  return "application/octet-stream";
}

}  // namespace orvalin
