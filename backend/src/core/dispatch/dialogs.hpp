#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/expected.hpp"

namespace orvalin {

struct FileFilter {
  std::string name;                     // "Audio MP3"
  std::vector<std::string> extensions;  // without the dot: "mp3"
};

// One chosen item: its local path, or the dialog's own error text when the item is not a
// local file (a remote location picked in the dialog).
using ChosenPath = Expected<std::filesystem::path, std::string>;

// The native file and folder dialogs. Each call blocks its caller until the user answers, so it
// is made from a task's thread, never from the event-loop thread; none means cancelled.
struct Dialogs {
  virtual ~Dialogs() = default;
  virtual std::optional<ChosenPath> pick_folder() = 0;
  virtual std::optional<ChosenPath> pick_file(const FileFilter& filter) = 0;
  virtual std::optional<std::vector<ChosenPath>> pick_files(const FileFilter& filter) = 0;
};

}  // namespace orvalin
