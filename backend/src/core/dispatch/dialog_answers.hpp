#pragma once
// Dialog answers given ahead of the dialogs they serve: each queued answer serves the next dialog
// of any kind, in order, and an empty one cancels it. The headless runner answers every dialog
// from one; test builds of the window let an end-to-end run answer the next dialog the same way.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatch/dialogs.hpp"

namespace orvalin {

class DialogAnswers {
 public:
  struct Answer {
    std::optional<std::vector<ChosenPath>> choice;  // none: cancelled
  };

  void queue(std::vector<std::string> paths);
  // The next answer, taken off the queue; none when nothing is queued.
  std::optional<Answer> take();

 private:
  std::mutex mutex_;
  std::deque<std::vector<std::string>> answers_;
};

// The first item of a choice, as a one-item dialog answers.
std::optional<ChosenPath> first_of(std::optional<std::vector<ChosenPath>> choice);

}  // namespace orvalin
