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
                                    {kMaxTrackBytes, 0, {}, std::nullopt, std::nullopt, std::uint64_t{256} << 10});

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

// Whether a body's first bytes are the start of a track: an ID3 tag or an MPEG audio frame's
// sync (eleven bits set, then a layer that is not the reserved one) for MP3, the
// stream marker for FLAC. Fewer bytes than a marker needs are judged as far as they go.
bool begins_as_track(std::string_view start) {
  if (start.starts_with("ID3") || start.starts_with("fLaC")) return true;
  if (start.size() >= 2 && static_cast<unsigned char>(start[0]) == 0xFF) {
    const auto second = static_cast<unsigned char>(start[1]);
    return (second & 0xE0) == 0xE0 && (second & 0x06) != 0;
  }
  return false;
}

constexpr std::size_t kTrackMarkBytes = 4;
// What a body that is plainly no track may still bring before the transfer stops: a small page or
// message comes whole, so its head can say what it is.
constexpr std::uint64_t kNoTrackAllowance = 64 * 1024;

// The body's pieces on their way to the file, judged as they come: one that would grow past the
// cap stops the transfer, and one that does not begin as a track is no longer written.
class ArrivingTrack {
 public:
  ArrivingTrack(IncomingBody& file, std::uint64_t cap) : file_(file), cap_(cap) {}

  bool take(std::string_view piece) noexcept {
    if (piece.size() > cap_ - std::min(cap_, received_)) {
      too_large_ = true;
      return false;
    }
    received_ += piece.size();
    if (start_.size() < kTrackMarkBytes) {
      start_.append(piece.substr(0, kTrackMarkBytes - start_.size()));
      no_track_ = start_.size() >= kTrackMarkBytes && !begins_as_track(start_);
    }
    if (no_track_) return received_ <= kNoTrackAllowance;
    return file_.write(piece);
  }

  // Why the body is refused, judged on all of it; none when it may be kept.
  std::optional<std::string> refusal() const {
    if (too_large_) return "response body larger than the track size cap of " + std::to_string(cap_) + " bytes";
    if (no_track_ || (received_ > 0 && !begins_as_track(start_))) return "response body that does not begin as MP3 or FLAC audio";
    return std::nullopt;
  }
  std::uint64_t received() const { return received_; }
  // A refusal that stopped the transfer before its end.
  bool stopped() const { return too_large_ || (no_track_ && received_ > kNoTrackAllowance); }

 private:
  IncomingBody& file_;
  std::uint64_t cap_;
  std::uint64_t received_ = 0;
  std::string start_;
  bool too_large_ = false;
  bool no_track_ = false;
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
  // Chunked is only a framing; any other coding would have to be undone, without bound.
  if (ascii_lower(head.transfer_encoding) != "chunked" && !head.transfer_encoding.empty()) {
    return "response body in Transfer-Encoding " + head.transfer_encoding + ", not the track as it is";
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
  ArrivingTrack arriving(body, limits.max_bytes);
  // The id travels as one path segment: an id holding "/" or "?" cannot reach another endpoint.
  auto received = ProfileSession{server_url, token}
                      .call("GET", "/api/library/stream/" + path_segment(track_id), kTrackFileCall)
                      .max_required_on_402()
                      .on_failing_status([](long status) {
                        return AppError::message(kDownloadRefused + status_with_phrase(status));
                      })
                      .invalid_reply_prefix(kDownloadBroken)
                      .idle_limit(limits.stall)
                      .stream_to([&arriving](std::string_view piece) { return arriving.take(piece); });
  if (body.failed()) return unexpected(body.failure());
  if (arriving.stopped()) return unexpected(AppError::network(*arriving.refusal()));
  if (!received) return unexpected(std::move(received.error()));
  if (auto refused = not_a_track(*received, arriving.received())) return unexpected(AppError::network(std::move(*refused)));
  if (auto refused = arriving.refusal()) return unexpected(AppError::network(std::move(*refused)));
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
