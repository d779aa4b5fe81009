#include "core/data_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/json/utf8.hpp"

namespace orvalin {

namespace fs = std::filesystem;

namespace {

// Closes on every path out, keeping the first error.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // 0 or the errno of close.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

FileReadError read_error(int err) {
  const bool missing = err == ENOENT || err == ENOTDIR;
  return {missing ? FileReadError::Kind::Missing : FileReadError::Kind::Unreadable, describe_os_error(err)};
}

// So that the rename itself survives a crash; a folder that cannot be synced costs nothing else.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Expected<std::string, FileReadError> read_file_bytes(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return unexpected(read_error(errno));
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(read_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Expected<std::string, FileReadError> read_text_file(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (bytes && !json::is_valid_utf8(*bytes)) {
    return unexpected(FileReadError{FileReadError::Kind::NotUtf8, "stream did not contain valid UTF-8"});
  }
  return bytes;
}

fs::path temporary_sibling(const fs::path& path) {
  fs::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

AppResult<void> write_data_file(const fs::path& path, std::string_view text) {
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return unexpected(AppError::io(ec));
  }
  const fs::path tmp = temporary_sibling(path);
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return unexpected(AppError::io(describe_os_error(errno)));

  int err = write_fully(fd.get(), text);
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  const int close_err = fd.close();
  if (err == 0) err = close_err;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return unexpected(AppError::io(describe_os_error(err)));
  }
  sync_folder(folder);
  return {};
}

}  // namespace orvalin
