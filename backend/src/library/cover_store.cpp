#include "library/cover_store.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "core/data_file.hpp"
#include "core/log.hpp"
#include "library/lossy_text.hpp"
#include "library/scan.hpp"
#include "library/siphash.hpp"

namespace orvalin {

namespace {

bool is_png(std::string_view mime) {
  constexpr std::string_view png = "image/png";
  if (mime.size() != png.size()) return false;
  for (std::size_t i = 0; i < png.size(); ++i) {
    char c = mime[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != png[i]) return false;
  }
  return true;
}

// Creates the folder and its missing parents, private like the other data folders.
bool make_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  struct stat st;
  if (errno == EEXIST) return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  const auto parent = dir.parent_path();
  if (parent.empty() || parent == dir || !make_folder(parent)) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || (errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// Writes the picture under a temporary name, flushes it and only then gives it its own name:
// a crash never leaves a cut picture behind a digest, which would never be written again.
bool place_cover(const std::string& temporary, const std::string& target, std::string_view bytes) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write_fully(fd, bytes) == 0 && ::fdatasync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

using NameSet = std::unordered_set<std::string_view>;

std::size_t remove_unreferenced(const std::filesystem::path& covers_dir, const NameSet& referenced) {
  DIR* stream = ::opendir(covers_dir.c_str());
  if (stream == nullptr) return 0;
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || referenced.count(name) != 0) continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR || type == DT_LNK) continue;
    if (::unlinkat(::dirfd(stream), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(stream);
  return removed;
}

}  // namespace

std::string cover_file_name(std::string_view bytes, std::string_view mime_type) {
  SipHasher13 hasher;
  hasher.write_u64_le(bytes.size());
  hasher.write(bytes);
  return fmt::format("{:x}.{}", hasher.finish(), is_png(mime_type) ? "png" : "jpg");
}

std::optional<std::string> store_cover(const std::filesystem::path& covers_dir, std::string_view bytes,
                                       std::string_view mime_type) {
  ScanCovers covers(covers_dir);
  auto text = covers.add(bytes, mime_type);
  if (text && covers.commit().count(*text) != 0) return std::nullopt;
  return text;
}

ScanCovers::ScanCovers(std::filesystem::path covers_dir)
    : dir_(std::move(covers_dir)), prefix_(lossy_utf8((dir_ / "").native())) {
  DIR* stream = ::opendir(dir_.c_str());
  if (stream == nullptr) {
    // A folder that is not there holds no cover; one that cannot be listed tells nothing.
    listed_ = errno == ENOENT || errno == ENOTDIR;
    return;
  }
  listed_ = true;
  while (const dirent* entry = ::readdir(stream)) {
    if (entry->d_type != DT_DIR) names_.emplace(name_store_.emplace_back(entry->d_name));
  }
  ::closedir(stream);
}

ScanCovers::~ScanCovers() { finish_flushing(); }

bool ScanCovers::present(const std::optional<std::string>& cover) const {
  if (!cover || !listed_) return true;
  const std::string_view text = *cover;
  if (!text.starts_with(prefix_)) return false;
  const auto name = text.substr(prefix_.size());
  return name.find('/') == std::string_view::npos && names_.count(name) != 0;
}

std::optional<std::string> ScanCovers::add(std::string_view bytes, std::string_view mime_type) {
  auto name = cover_file_name(bytes, mime_type);
  std::string text = prefix_ + name;
  Pending pending{{}, (dir_ / name).native(), text, {}};
  {
    std::lock_guard lock(mutex_);
    // Written once: a file of that name stays as it is, and readers meeting the same picture
    // write it only once.
    if (names_.count(name) != 0 || !claimed_.insert(name).second) return text;
    if (!folder_ready_) folder_ready_ = make_folder(dir_);
    if (!*folder_ready_) {
      failed_.insert(text);
      return std::nullopt;
    }
  }
  struct stat st;
  if (!listed_ && ::stat(pending.target.c_str(), &st) == 0) return text;
  // The process id keeps apart two programs that scan at once.
  pending.temporary = fmt::format("{}.{}.tmp", pending.target, ::getpid());
  pending.bytes.assign(bytes);
  std::unique_lock lock(mutex_);
  if (flushers_.size() < kFlushers) {
    try {
      flushers_.emplace_back([this] {
        try {
          flush_queue();
        } catch (...) {
          // What it leaves in the queue is placed by the commit.
          log::error(kScanLogTarget, "scrittura delle copertine interrotta");
        }
      });
    } catch (...) {
      // No thread to be had: the flushers already running take it.
    }
  }
  if (flushers_.empty()) {
    lock.unlock();
    if (place_cover(pending.temporary, pending.target, pending.bytes)) return text;
    lock.lock();
    failed_.insert(text);
    return std::nullopt;
  }
  // Pictures waiting for the disk are held in memory only up to a bound; past it the readers wait.
  room_.wait(lock, [&] { return queued_bytes_ == 0 || queued_bytes_ + bytes.size() <= kQueuedBytes; });
  queued_bytes_ += bytes.size();
  queue_.push_back(std::move(pending));
  lock.unlock();
  queue_changed_.notify_one();
  return text;
}

void ScanCovers::flush_queue() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queue_changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;
    Pending pending = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    const bool placed = place_cover(pending.temporary, pending.target, pending.bytes);
    lock.lock();
    queued_bytes_ -= pending.bytes.size();
    room_.notify_all();
    if (!placed) {
      // A set of strings can only fail to grow for want of memory: then the track keeps a
      // name that is not there, which the next scan sees and mends.
      try {
        failed_.insert(std::move(pending.text));
      } catch (...) {
      }
    }
  }
}

void ScanCovers::finish_flushing() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  queue_changed_.notify_all();
  for (auto& t : flushers_) t.join();
  flushers_.clear();
  // Left only when no flusher could be started.
  flush_queue();
}

std::unordered_set<std::string> ScanCovers::commit() {
  // The folder is not flushed: a rename lost in a crash only leaves a cover missing, which the
  // next scan writes again.
  finish_flushing();
  std::lock_guard lock(mutex_);
  return std::exchange(failed_, {});
}

void clean_up_covers(const ScanCache& cache, std::uint64_t unread, const std::filesystem::path& covers_dir) {
  if (unread > 0) {
    log::warn(kScanLogTarget, fmt::format("scan incompleto ({} voci non lette): copertine lasciate stare", unread));
    return;
  }
  if (cache.entries.empty()) return;
  // Views into the cache: thousands of tracks share a few hundred names.
  NameSet referenced;
  for (const auto& [key, entry] : cache.entries) {
    if (!entry.track.cover) continue;
    const std::string_view cover = *entry.track.cover;
    const auto slash = cover.rfind('/');
    referenced.insert(slash == std::string_view::npos ? cover : cover.substr(slash + 1));
  }
  const std::size_t removed = remove_unreferenced(covers_dir, referenced);
  if (removed > 0) log::info(kScanLogTarget, fmt::format("copertine orfane rimosse: {}", removed));
}

}  // namespace orvalin
