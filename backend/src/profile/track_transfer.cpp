#include "profile/track_transfer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "core/data_file.hpp"
#include "core/offline_file.hpp"
#include "model/json/utf8.hpp"
#include "net/profile_session.hpp"
#include "net/reason_phrase.hpp"

namespace orvalin {

// A track, however long, at the pace of a link that still works: a body slower than 256 KiB a
// minute (about 4 KB/s, a quarter of a 128 kbit/s stream) is a stalled link that holds the one
// download worker from the next track.
const ServerCallDecl kTrackFileCall("track file",
                                    {std::size_t{2} << 30, 0, {}, std::nullopt, std::nullopt, std::uint64_t{256} << 10});

namespace {

AppError last_os_error() { return AppError::io(std::error_code(errno, std::system_category())); }

// The text after the last dot of a name; none when the only dot is its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_partial_name(std::string_view name) {
  const auto ext = extension_of(name);
  return ext && ext->size() >= 4 && ext->starts_with("part") && json::is_valid_utf8(*ext);
}

AppError os_error(int code) { return AppError::io(std::error_code(code, std::system_category())); }

constexpr std::uint64_t kWritebackStep = 4u << 20;

// The body's file while it arrives, opened at its first piece (so a refused request leaves
// nothing behind) under a unique name whose extension begins with "part": a run that dies
// midway leaves a leftover that the clean-up of a later run removes. Removed unless kept.
class IncomingBody {
 public:
  explicit IncomingBody(const std::filesystem::path& target) : target_(target) {}
  ~IncomingBody() { discard(); }
  IncomingBody(const IncomingBody&) = delete;
  IncomingBody& operator=(const IncomingBody&) = delete;

  // False stops the transfer; the reason stays in failure().
  bool write(std::string_view piece) noexcept {
    if (!open()) return false;
    if (const int failed = write_fully(fd_, piece); failed != 0) {
      failed_ = failed;
      return false;
    }
    // The disk starts on what has arrived while the rest is still on its way, so the flush at
    // the end waits only for the tail instead of the whole track.
    written_ += piece.size();
    if (written_ - handed_to_disk_ >= kWritebackStep) {
      (void)::sync_file_range(fd_, static_cast<off_t>(handed_to_disk_), static_cast<off_t>(written_ - handed_to_disk_),
                              SYNC_FILE_RANGE_WRITE);
      handed_to_disk_ = written_;
    }
    return true;
  }

  // The whole body is here: on the disk and closed, ready to be renamed.
  AppResult<void> finish() {
    if (!open()) return unexpected(failure());
    int failed = ::fdatasync(fd_) != 0 ? errno : 0;
    if (::close(fd_) != 0 && failed == 0) failed = errno;
    fd_ = -1;
    if (failed != 0) return unexpected(os_error(failed));
    return {};
  }

  // Renamed: the file is no longer this object's to remove.
  AppResult<void> move_to(const std::filesystem::path& to) {
    if (::rename(path_.c_str(), to.c_str()) != 0) return unexpected(last_os_error());
    path_ = to;
    return {};
  }
  void keep() { path_.clear(); }

  std::uint64_t size() const { return written_; }
  bool failed() const { return failed_ != 0; }
  AppError failure() const { return os_error(failed_); }

 private:
  bool open() noexcept {
    if (fd_ >= 0) return true;
    if (failed_ != 0) return false;
    try {
      std::filesystem::path name = target_;
      name.replace_extension("partXXXXXX");
      // Held locked while it is written, so that another process's clean-up leaves it alone; one
      // that clean-up took between its creation and the lock is made anew.
      for (;;) {
        std::string templ = name.string();
        fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
        if (fd_ < 0) {
          failed_ = errno;
          return false;
        }
        if (::flock(fd_, LOCK_EX) != 0) {
          failed_ = errno;
          ::close(fd_);
          fd_ = -1;
          (void)::unlink(templ.c_str());
          return false;
        }
        struct stat held {}, named {};
        if (::fstat(fd_, &held) == 0 && ::stat(templ.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
          path_ = templ;
          return true;
        }
        ::close(fd_);
        fd_ = -1;
      }
    } catch (...) {
      failed_ = ENOMEM;
      return false;
    }
  }
  void discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) (void)::unlink(path_.c_str());
    path_.clear();
  }

  std::filesystem::path target_;
  std::filesystem::path path_;  // the file on disk that is still ours to remove
  int fd_ = -1;
  int failed_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t handed_to_disk_ = 0;
};

// The total of "bytes 0-99/481195"; none for "*" or a text of another form.
std::optional<std::uint64_t> range_total(std::string_view range) {
  const std::size_t slash = range.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == range.size()) return std::nullopt;
  std::uint64_t total = 0;
  for (const char c : range.substr(slash + 1)) {
    if (c < '0' || c > '9' || total > (UINT64_MAX - 9) / 10) return std::nullopt;
    total = total * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return total;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// A 2xx reply that is plainly no track (a part of one, a compressed one, a captive portal's page,
// an error in JSON, nothing, or less than it announced) must not be kept: a kept file is never
// fetched again.
std::optional<std::string> not_a_track(const HttpResponse& head, std::uint64_t received) {
  // No range is ever asked for: anything but 200 is not the whole file.
  if (head.status != 200) return "response status " + status_with_phrase(head.status) + ", not the whole track";
  // None is asked for, and none is undone here: a compressed track would be kept as the track.
  if (!head.content_encoding.empty() && ascii_lower(head.content_encoding) != "identity") {
    return "response body in Content-Encoding " + head.content_encoding + ", not the track as it is";
  }
  if (!head.content_range.empty() && range_total(head.content_range) != received) {
    return "response body of " + std::to_string(received) + " bytes, not the whole track (Content-Range " +
           head.content_range + ")";
  }
  if (received == 0) return "empty response body";
  const std::string type = ascii_lower(std::string_view(head.content_type).substr(0, head.content_type.find(';')));
  if (type.starts_with("text/") || type.find("html") != std::string::npos || type.find("json") != std::string::npos) {
    return "response body of type " + type + ", not audio";
  }
  if (head.content_length && received < *head.content_length) {
    return "response body cut short: " + std::to_string(received) + " of " + std::to_string(*head.content_length) +
           " bytes";
  }
  return std::nullopt;
}

}  // namespace

TransferCounters& process_transfer_counters() {
  static TransferCounters counters;
  return counters;
}

std::filesystem::path part_file_path(const std::filesystem::path& target, std::uint64_t number) {
  std::filesystem::path temporary = target;
  temporary.replace_extension("part" + std::to_string(number));
  return temporary;
}

void remove_partial_downloads(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_partial_name(entry->d_name)) continue;
    // A temporary another process is writing is locked: only those no one holds go. The lock is
    // kept across the unlink, so a writer cannot take the file in between.
    const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
      struct stat st {};
      const bool file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
      const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      // unlinkat without AT_REMOVEDIR removes files only: a folder of such a name stays.
      if (file && free) (void)::unlinkat(dir_fd, entry->d_name, 0);
      ::close(fd);
    } else if (errno == ELOOP) {
      (void)::unlinkat(dir_fd, entry->d_name, 0);  // a link of such a name: nothing to lock
    }
  }
  ::closedir(dir);
}

AppResult<void> download_stream(const std::string& server_url, const std::string& token, const std::string& track_id,
                                const std::filesystem::path& target, TransferCounters& counters,
                                const TransferLimits& limits) {
  if (offline_file_present(target)) return {};
  const std::filesystem::path folder = target.parent_path();
  if (auto made = create_private_folders(folder); !made) return unexpected(std::move(made.error()));
  // Every transfer passes here before it writes anything, so the clean-up only ever finds
  // leftovers of earlier runs; transfers that arrive while it runs wait for it.
  std::call_once(counters.partial_cleanup, [&] { remove_partial_downloads(folder); });

  // Half a track is of no use to anyone, and a full disk should not stay full of it: every
  // failure below removes what was written.
  IncomingBody body(target);
  // The id travels as one path segment: an id holding "/" or "?" cannot reach another endpoint.
  auto received = ProfileSession{server_url, token}
                      .call("GET", "/api/library/stream/" + path_segment(track_id), kTrackFileCall)
                      .max_required_on_402()
                      .on_failing_status([](long status) {
                        return AppError::message(kDownloadRefused + status_with_phrase(status));
                      })
                      .invalid_reply_prefix(kDownloadBroken)
                      .idle_limit(limits.stall)
                      .stream_to([&body](std::string_view piece) { return body.write(piece); });
  if (body.failed()) return unexpected(body.failure());
  if (!received) return unexpected(std::move(received.error()));
  if (auto refused = not_a_track(*received, body.size())) return unexpected(AppError::network(std::move(*refused)));
  if (auto done = body.finish(); !done) return unexpected(std::move(done.error()));

  // Only a whole body draws a number.
  if (auto named = body.move_to(part_file_path(target, counters.part_file_sequence.fetch_add(1))); !named) {
    return unexpected(std::move(named.error()));
  }
  if (auto placed = body.move_to(target); !placed) return unexpected(std::move(placed.error()));
  body.keep();
  return {};
}

}  // namespace orvalin
