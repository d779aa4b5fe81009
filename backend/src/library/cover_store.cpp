#include "library/cover_store.hpp"

#include <array>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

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

// Workers that meet the same picture would share its temporary file; one lock per slice of
// digests lets only one of them test for the file and write it.
std::mutex& lock_for(std::string_view name) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string_view>{}(name) % locks.size()];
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
  const auto name = cover_file_name(bytes, mime_type);
  const auto path = covers_dir / name;
  std::lock_guard lock(lock_for(name));
  struct stat st;
  // Through a temporary file and a rename: a cover cut off by a crash would stay broken for good.
  if (::stat(path.c_str(), &st) != 0 && !write_data_file(path, bytes)) return std::nullopt;
  return lossy_utf8(path.native());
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
