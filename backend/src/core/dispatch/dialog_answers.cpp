/*
 * Keeps prepared dialog answers in a first-in, first-out queue under a mutex and turns the paths
 * into dialog results only when they are taken.
 */
#include "core/dispatch/dialog_answers.hpp"

namespace orvalin {

void DialogAnswers::queue(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(paths));
}

std::optional<DialogAnswers::Answer> DialogAnswers::take() {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return std::nullopt;
    paths = std::move(answers_.front());
    answers_.pop_front();
  }
  Answer answer;
  // A queued empty list leaves choice unset, which means cancelled; an empty queue returned
  // nullopt above instead.
  if (paths.empty()) return answer;
  std::vector<ChosenPath> chosen;
  for (std::string& p : paths) chosen.emplace_back(std::filesystem::path(std::move(p)));
  answer.choice = std::move(chosen);
  return answer;
}

std::optional<ChosenPath> first_of(std::optional<std::vector<ChosenPath>> choice) {
  if (!choice || choice->empty()) return std::nullopt;
  return std::move(choice->front());
}

}  // namespace orvalin
