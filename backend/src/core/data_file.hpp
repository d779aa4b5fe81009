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
// creates the folder, writes "<name>.tmp" beside it, flushes it to disk and renames it over the
// target. On failure the old file is untouched, the temporary file is removed and the error is
// Io with the system's description.
AppResult<void> write_data_file(const std::filesystem::path& path, std::string_view text);

// Writes all of `bytes` to an open descriptor, retrying short and interrupted writes; 0 or the errno.
int write_fully(int fd, std::string_view bytes);

// The temporary sibling that write_data_file uses: "x.json" -> "x.json.tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

}  // namespace orvalin
