/*
 * Sends log records to standard output and to a size-capped file. install_log_sink opens the file,
 * wraps it in a sink and makes a logger holding both sinks the default. A record that passes the
 * logger's level is then formatted in sink_it_ and handed to CappedLogFile::write, which counts
 * bytes and begins a new file through begin_anew when the record would not fit. The sink's mutex
 * guards the file object, so a later install can swap it while other threads log.
 */
#include "core/log_sink.hpp"

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_version.hpp"
#include "core/data_file.hpp"

namespace orvalin::log {

namespace fs = std::filesystem;

namespace {

// Returns -1 with errno set on failure, which the callers turn into their error.
int open_log(const fs::path& path, bool truncate) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0600);
  // Also a log file made by an older version under a looser umask.
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CappedFileSink(CappedLogFile file) : file_(std::move(file)) {}

  // From the next record on, into `file`; a record being written finishes in the old one.
  void replace(CappedLogFile file) {
    // base_sink holds this same mutex around sink_it_, so sink_it_ must not lock it again.
    std::lock_guard lock(mutex_);
    // Destroys the old file object first, which closes its descriptor.
    file_.emplace(std::move(file));
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // A log line that cannot be written is dropped; logging never fails its caller.
    (void)file_->write(std::string_view(formatted.data(), formatted.size()));
  }
  void flush_() override {}

 private:
  std::optional<CappedLogFile> file_;
};

}  // namespace

AppResult<CappedLogFile> CappedLogFile::open(const fs::path& path, std::uint64_t limit) {
  struct stat st {};
  // With a limit of 40000, a file of 40000 bytes is deleted and one of 39999 is appended to.
  const bool full = ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= limit;
  if (full && ::unlink(path.c_str()) != 0) return unexpected(AppError::io(describe_os_error(errno)));
  const int fd = open_log(path, false);
  if (fd < 0) return unexpected(AppError::io(describe_os_error(errno)));
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return unexpected(AppError::io(describe_os_error(err)));
  }
  return CappedLogFile(path, limit, fd, static_cast<std::uint64_t>(st.st_size));
}

// The source is left with -1, so that its destructor does not close the descriptor now owned here.
CappedLogFile::CappedLogFile(CappedLogFile&& other) noexcept
    : path_(std::move(other.path_)), limit_(other.limit_), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

CappedLogFile::~CappedLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

AppResult<void> CappedLogFile::begin_anew() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
  // Truncating covers an unlink that failed: size_ = 0 then still matches the file. If opening
  // fails, fd_ stays negative and the next write tries again.
  fd_ = open_log(path_, true);
  size_ = 0;
  if (fd_ < 0) return unexpected(AppError::io(describe_os_error(errno)));
  return {};
}

AppResult<void> CappedLogFile::write(std::string_view bytes) {
  // At 39950 bytes with a limit of 40000, a 100-byte record begins a new file. An empty file is
  // not replaced, as that would gain no room.
  if (fd_ < 0 || (size_ > 0 && size_ + bytes.size() > limit_)) {
    if (auto fresh = begin_anew(); !fresh) return fresh;
  }
  if (const int err = write_fully(fd_, bytes); err != 0) {
    // Part of the record may have gone in: take the size from the file again.
    struct stat st {};
    if (::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
    return unexpected(AppError::io(describe_os_error(err)));
  }
  size_ += bytes.size();
  return {};
}

AppResult<void> install_log_sink(const DataDirs& dirs) {
  static std::mutex mutex;
  // Never replaced once installed: threads may be logging through the logger that holds it.
  static std::shared_ptr<CappedFileSink> installed;
  std::lock_guard lock(mutex);
  auto folder = log_dir(dirs);
  if (!folder) return unexpected(folder.error());
  if (auto made = create_private_folders(*folder); !made) return unexpected(made.error());
  auto file = CappedLogFile::open(*folder / (std::string(kProductName) + ".log"));
  if (!file) return unexpected(file.error());
  // The new file is already open, so a failure above leaves the sink on its former one.
  if (installed) {
    installed->replace(std::move(*file));
    return {};
  }

  try {
    auto sink = std::make_shared<CappedFileSink>(std::move(*file));
    auto logger = std::make_shared<spdlog::logger>(
        kProductName, spdlog::sinks_init_list{std::make_shared<spdlog::sinks::stdout_sink_mt>(), sink});
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(std::move(logger));
    // Set last: after an exception it is still null, and a later call builds the logger again.
    installed = std::move(sink);
  } catch (const std::exception& e) {
    return unexpected(AppError::message(e.what()));
  }
  return {};
}

}  // namespace orvalin::log
