#pragma once
// The one writer of the program's data files, and the reader that tells a missing file from an
// unreadable one.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "model/expected.hpp"

namespace orvalin {

struct FileReadError {
  enum class Kind {
    Missing,     // the file or a folder on its way does not exist
    Unreadable,  // any other failure of the system to read it
    NotUtf8,     // read, but the text is not UTF-8
  };
  Kind kind;
  // The system's description ("Permission denied (os error 13)"), or for text that is not
  // UTF-8 "stream did not contain valid UTF-8".
  std::string text;
};

// The whole file as bytes.
Expected<std::string, FileReadError> read_file_bytes(const std::filesystem::path& path);
// The whole file as UTF-8 text.
Expected<std::string, FileReadError> read_text_file(const std::filesystem::path& path);

// Replaces `path` with `text` so that a reader sees either the old file or the new one:
// creates the folder (0700), writes "<name>.tmp" beside it (0600), flushes it to disk and renames
// it over the target. Writers in this and other processes take turns on the temporary, so two
// saves of one file never mix. On failure the old file is untouched, the temporary file is
// removed and the error is Io with the system's description.
AppResult<void> write_data_file(const std::filesystem::path& path, std::string_view text);

// Creates `folder` and every missing folder above it with mode 0700, whatever the umask. An
// existing folder is left as it is. Io with the system's description on failure.
AppResult<void> create_private_folders(const std::filesystem::path& folder);

// Takes group and other bits off an existing folder of this user: true when it had any. A missing
// folder, a link or another user's folder is left alone (false).
bool restrict_folder_to_owner(const std::filesystem::path& folder);

// An exclusive advisory lock (flock) on a file, held until destruction, that excludes other
// processes and other threads of this one. The file is created 0600 when missing and is never
// removed; a lock whose file was removed or replaced while it was awaited is taken again.
class FileLock {
 public:
  static AppResult<FileLock> acquire(const std::filesystem::path& file);
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();
  int fd() const { return fd_; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// Writes all of `bytes` to an open descriptor, retrying short and interrupted writes; 0 or the errno.
int write_fully(int fd, std::string_view bytes);

// The temporary sibling that write_data_file uses: "x.json" -> "x.json.tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// The lock file beside a data file that guards a read-change-write of it: "x.json" -> "x.json.lock".
std::filesystem::path lock_sibling(const std::filesystem::path& path);

}  // namespace orvalin
