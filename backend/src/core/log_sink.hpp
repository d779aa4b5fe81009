#pragma once
// Where log records go once set-up has run: standard output and <local data>/logs/<product>.log.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"

namespace orvalin::log {

inline constexpr std::uint64_t kLogFileLimit = 40'000;

// A log file that never grows past `limit` bytes: one already at the limit when opened is begun
// anew, and a write that would take a non-empty file past it deletes the file and begins a new
// one. Only the current file is kept.
class CappedLogFile {
 public:
  static AppResult<CappedLogFile> open(const std::filesystem::path& path, std::uint64_t limit = kLogFileLimit);
  CappedLogFile(CappedLogFile&& other) noexcept;
  CappedLogFile& operator=(CappedLogFile&&) = delete;
  ~CappedLogFile();

  AppResult<void> write(std::string_view bytes);
  std::uint64_t size() const { return size_; }

 private:
  CappedLogFile(std::filesystem::path path, std::uint64_t limit, int fd, std::uint64_t size)
      : path_(std::move(path)), limit_(limit), fd_(fd), size_(size) {}
  AppResult<void> begin_anew();

  std::filesystem::path path_;
  std::uint64_t limit_;
  int fd_;
  std::uint64_t size_;
};

// Installs the process's sinks at level Info: standard output and the capped log file in the
// local data folder's "logs" folder (created with its parents). Call it before other threads log.
// A later call, from a process that sets up again on other folders (as the tests do), moves the
// file sink to that folder's file. Fails when the folder or the file cannot be made.
AppResult<void> install_log_sink(const DataDirs& dirs);

}  // namespace orvalin::log
