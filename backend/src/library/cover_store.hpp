#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/records/scan_cache.hpp"

namespace orvalin {

// "<digest>.png" or "<digest>.jpg": SipHash-1-3 (keys 0, 0) of the byte count (u64 little-endian)
// followed by the bytes, in lower-case hex; identical pictures share one file.
std::string cover_file_name(std::string_view bytes, std::string_view mime_type);

// The path (as text) of the picture's file in the covers folder, written once when missing;
// none when it cannot be written.
std::optional<std::string> store_cover(const std::filesystem::path& covers_dir, std::string_view bytes,
                                       std::string_view mime_type);

// The covers folder during one scan. It is listed once at the start, so that the covers of
// cached tracks are checked without a system call per track. The readers hand each new picture
// over and go on reading; the scan's flushing threads write them in batches to temporary files,
// flush them and only then rename them into place, so a crash never leaves a cut picture under
// a digest name, and the waits for the disk overlap the reading instead of holding it up.
// A new cover on its way into the covers folder.
struct CoverWrite {
  std::string temporary, target;  // file system paths
  std::string text;               // the path as text, as tracks carry it
  std::string bytes;
};

class ScanCovers {
 public:
  explicit ScanCovers(std::filesystem::path covers_dir);
  ~ScanCovers();  // removes the temporaries of covers never committed
  ScanCovers(const ScanCovers&) = delete;
  ScanCovers& operator=(const ScanCovers&) = delete;

  // Whether a cached track's cover is a file of the covers folder as listed; a track without a
  // cover has nothing missing, and a folder that could not be listed tells nothing, so true then.
  bool present(const std::optional<std::string>& cover) const;

  // Any number of readers at once: the path (as text) the picture will have, as store_cover
  // gives it; none when its temporary file could not be written.
  std::optional<std::string> add(std::string_view bytes, std::string_view mime_type);

  // Waits for the new covers to be in place and flushes the folder; the paths (as add gave
  // them) that did not end up in place.
  std::unordered_set<std::string> commit();

 private:
  static constexpr std::size_t kFlushers = 16;  // they wait for the disk, together
  static constexpr std::size_t kBatch = 16;     // covers written before their flushes
  static constexpr std::size_t kQueuedBytes = 64 << 20;
  void flush_queue();
  void finish_flushing();

  std::filesystem::path dir_;
  std::string prefix_;  // the folder as text, with the separator
  bool listed_ = false;
  std::deque<std::string> name_store_;
  std::unordered_set<std::string_view> names_;  // listed at the start, in name_store_

  std::mutex mutex_;  // guards what follows
  std::unordered_set<std::string> claimed_;  // names added in this scan
  std::deque<CoverWrite> queue_;  // written, waiting for a flusher
  std::unordered_set<std::string> failed_;  // texts of covers that could not be written
  std::optional<bool> folder_ready_;
  std::size_t queued_bytes_ = 0;
  bool closing_ = false;
  std::condition_variable queue_changed_, room_;
  std::vector<std::thread> flushers_;
};

// After a scan: with anything unread, warns and touches nothing (a missing drive must not cost
// covers); otherwise deletes every plain file of the covers folder that no entry refers to.
void clean_up_covers(const ScanCache& cache, std::uint64_t unread, const std::filesystem::path& covers_dir);

}  // namespace orvalin
