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
#include "model/json/utf8.hpp"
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

// Each picture is written under a temporary name, flushed and only then given its own name: a
// crash never leaves a cut picture behind a digest, which would never be written again. The
// write-back of the whole batch is started before the first flush, so that one commit of the
// file system mostly serves them all. The paths as text of those that did not get there.
std::vector<std::string> place_covers(std::vector<CoverWrite>& batch) {
  std::vector<int> fds(batch.size(), -1);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    fds[i] = ::open(batch[i].temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fds[i] < 0) continue;
    if (write_fully(fds[i], batch[i].bytes) != 0) {
      ::close(fds[i]);
      fds[i] = -1;
      ::unlink(batch[i].temporary.c_str());
      continue;
    }
    ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  std::vector<std::string> failed;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    bool ok = fds[i] >= 0 && ::fdatasync(fds[i]) == 0;
    if (fds[i] >= 0) ok = ::close(fds[i]) == 0 && ok;
    ok = ok && ::rename(batch[i].temporary.c_str(), batch[i].target.c_str()) == 0;
    if (!ok) {
      if (fds[i] >= 0) ::unlink(batch[i].temporary.c_str());
      failed.push_back(std::move(batch[i].text));
    }
  }
  return failed;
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
    : dir_(std::move(covers_dir)), prefix_(json::lossy_utf8((dir_ / "").native())) {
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
  CoverWrite pending{{}, (dir_ / name).native(), text, {}};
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
    std::vector<CoverWrite> alone;
    alone.push_back(std::move(pending));
    if (place_covers(alone).empty()) return text;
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
    std::vector<CoverWrite> batch;
    std::size_t bytes = 0;
    while (!queue_.empty() && batch.size() < kBatch) {
      bytes += queue_.front().bytes.size();
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    lock.unlock();
    auto failed = place_covers(batch);
    batch.clear();
    lock.lock();
    queued_bytes_ -= bytes;
    room_.notify_all();
    // A set of strings can only fail to grow for want of memory: then the track keeps a name
    // that is not there, which the next scan sees and mends.
    try {
      for (auto& text : failed) failed_.insert(std::move(text));
    } catch (...) {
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
