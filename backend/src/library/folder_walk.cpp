/*
 * Walks a music folder depth first and hands each audio file to a callback with its key, path and
 * stamp; it also answers single questions about one file's stamp or extension. Each folder is
 * listed whole, then its files are handed over and its subfolders entered in listing order, the
 * key growing by one name and a slash per level. A failed open, listing or stat does not stop the
 * walk but adds to one count shared by the whole recursion. Walked files and single files get
 * their stamps from the same conversion, so the two can be compared field by field.
 */
#include "library/folder_walk.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/track_key.hpp"
#include "model/json/utf8.hpp"

namespace orvalin {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The extension as std::filesystem sees it: "x.tar.mp3" has "mp3", ".mp3" and "mp3" have none.
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  // A name ending in a dot, such as "song.", gives an empty view here: dot + 1 then equals the
  // size, which substr allows.
  return name.substr(dot + 1);
}

// Only `a` is folded, so `b` must be passed in lower case.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

// Holds before 1970 too, as tv_nsec counts forward: -1 s and 500'000'000 ns give -500'000'000.
std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStamp stamp_from(const struct stat& st) {
  const auto seconds = st.st_mtim.tv_sec;
  // A negative time would wrap to a huge unsigned value in the cast, hence the 0; the signed
  // nanosecond fields keep it as it is.
  return {seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds), static_cast<std::uint64_t>(st.st_size),
          nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

struct Listed {
  std::string name;
  bool directory;
  FileStamp stamp;  // of a kept file
};

class Walker {
 public:
  explicit Walker(const std::function<void(WalkedFile&&)>& keep) : keep_(keep) {}
  std::uint64_t unread() const { return unread_; }

  void walk(const std::filesystem::path& dir, const std::string& key_prefix, bool root) {
    // The root is opened through a link; below it O_NOFOLLOW refuses links outright.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      ++unread_;
      return;
    }
    DIR* stream = ::fdopendir(fd);
    // On success the stream owns `fd` and closedir closes both; only on this path must it be
    // closed by hand.
    if (stream == nullptr) {
      ::close(fd);
      ++unread_;
      return;
    }
    // The listing is read whole and closed before descending, so depth costs no descriptors.
    std::vector<Listed> listed;
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart, so
      // it is cleared before each call.
      errno = 0;
      const dirent* entry = ::readdir(stream);
      if (entry == nullptr) {
        // After an error the entries listed so far are still walked.
        if (errno != 0) ++unread_;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      struct stat st;
      bool have_stat = false;
      // Some file systems give no type in the listing. A link examined here without being followed
      // maps back to DT_UNKNOWN and is skipped.
      if (type == DT_UNKNOWN) {
        if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          ++unread_;
          continue;
        }
        have_stat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        listed.push_back({std::string(name), true, {}});
      } else if (type == DT_REG && has_audio_extension(name)) {
        // Through the open folder: no second walk down the path for the metadata.
        if (!have_stat && ::fstatat(::dirfd(stream), entry->d_name, &st, 0) != 0) {
          ++unread_;
          continue;
        }
        listed.push_back({std::string(name), false, stamp_from(st)});
      }
    }
    ::closedir(stream);

    for (const auto& item : listed) {
      std::string key = key_prefix + key_from_relative_path(item.name);
      if (item.directory) {
        walk(dir / item.name, key + "/", false);
      } else {
        keep_({std::move(key), dir / item.name, item.stamp});
      }
    }
  }

 private:
  // Held by reference: the callback must outlive the walker.
  const std::function<void(WalkedFile&&)>& keep_;
  std::uint64_t unread_ = 0;
};

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_from(st);
}

std::uint64_t walk_music_folder(const std::filesystem::path& root, const std::function<void(WalkedFile&&)>& keep) {
  Walker walker(keep);
  walker.walk(root, std::string(), true);
  return walker.unread();
}

bool has_audio_extension(std::string_view file_name) {
  const auto ext = extension_of(file_name);
  return equals_ascii_ci(ext, "mp3") || equals_ascii_ci(ext, "flac");
}

std::string file_extension_lower(const std::filesystem::path& path) {
  // A named copy, because `ext` is a view into it and filename() returns a temporary.
  const std::string name = path.filename().native();
  const auto ext = extension_of(name);
  if (ext.empty() || !json::is_valid_utf8(ext)) return "mp3";
  std::string out(ext);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace orvalin
