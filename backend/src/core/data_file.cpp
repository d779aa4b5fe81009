#include "core/data_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/unique_fd.hpp"
#include "model/json/utf8.hpp"

namespace orvalin {

namespace fs = std::filesystem;

namespace {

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

fs::path lock_sibling(const fs::path& path) {
  fs::path lock = path;
  lock += ".lock";
  return lock;
}

AppResult<void> create_private_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // mkdir honours the umask, which may take more than group and other bits away.
    ::chmod(folder.c_str(), 0700);
    return {};
  }
  int err = errno;
  if (err == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_private_folders(folder.parent_path()); !parent) return parent;
    if (::mkdir(folder.c_str(), 0700) == 0) {
      ::chmod(folder.c_str(), 0700);
      return {};
    }
    err = errno;
  }
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    err = ENOTDIR;
  }
  return unexpected(AppError::io(describe_os_error(err)));
}

bool restrict_folder_to_owner(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) == 0) return false;
  return ::chmod(folder.c_str(), st.st_mode & 07700) == 0;
}

AppResult<FileLock> FileLock::acquire(const fs::path& file) {
  for (;;) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return unexpected(AppError::io(describe_os_error(errno)));
    FileLock lock(fd);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return unexpected(AppError::io(describe_os_error(errno)));
    }
    // Whoever held it before may have renamed or removed the file: then this lock guards nothing.
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      return lock;
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

AppResult<void> write_data_file(const fs::path& path, std::string_view text) {
  const fs::path folder = path.parent_path();
  if (auto made = create_private_folders(folder); !made) return made;
  // The temporary is its own lock: a writer holds it from truncation to rename, and one that
  // waited finds the name gone (renamed into place) and takes the next temporary.
  const fs::path tmp = temporary_sibling(path);
  auto lock = FileLock::acquire(tmp);
  if (!lock) return unexpected(lock.error());
  const int fd = lock->fd();

  int err = 0;
  if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) err = errno;
  if (err == 0) err = write_fully(fd, text);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    // Still ours: nobody else writes the temporary while the lock is held.
    ::unlink(tmp.c_str());
    return unexpected(AppError::io(describe_os_error(err)));
  }
  sync_folder(folder);
  return {};
}

}  // namespace orvalin
