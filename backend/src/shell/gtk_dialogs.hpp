#pragma once
// The native file and folder dialogs (GtkFileChooserNative, so a desktop portal is used where
// one runs). Called from a task's thread, which waits while the dialog is open on the GTK thread.
#include "core/dispatch/dialogs.hpp"

namespace orvalin {

class GtkDialogs final : public Dialogs {
 public:
  std::optional<ChosenPath> pick_folder() override;
  std::optional<ChosenPath> pick_file(const FileFilter& filter) override;
  std::optional<std::vector<ChosenPath>> pick_files(const FileFilter& filter) override;
};

// A glob that matches `extension` in any letter case: "mp3" -> "*.[mM][pP]3".
std::string any_case_pattern(const std::string& extension);

}  // namespace orvalin
