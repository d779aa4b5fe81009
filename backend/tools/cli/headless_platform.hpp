#pragma once
// The platform seams without a window: events printed as lines, dialogs answered from a queue
// that the input fills, and the main thread's own loop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/dispatch/dialog_answers.hpp"
#include "core/dispatch/dialogs.hpp"
#include "core/event_sink.hpp"
#include "core/runtime/main_thread.hpp"
#include "line_writer.hpp"

namespace orvalin::cli {

// {"event":"player://…","payload":<payload>}
class PrintingEventSink final : public EventSink {
 public:
  explicit PrintingEventSink(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}
  void emit(std::string_view event, std::string payload_json) noexcept override;

 private:
  std::shared_ptr<LineWriter> out_;
};

// Each queued answer serves the next dialog of any kind; without one the dialog is cancelled,
// and so it is with an empty answer.
class QueuedDialogs final : public Dialogs {
 public:
  void queue(std::vector<std::string> paths) { answers_.queue(std::move(paths)); }
  std::optional<ChosenPath> pick_folder() override { return first_of(next()); }
  std::optional<ChosenPath> pick_file(const FileFilter&) override { return first_of(next()); }
  std::optional<std::vector<ChosenPath>> pick_files(const FileFilter&) override { return next(); }

 private:
  std::optional<std::vector<ChosenPath>> next() {
    auto answer = answers_.take();
    return answer ? std::move(answer->choice) : std::nullopt;
  }

  DialogAnswers answers_;
};

// The runner's event loop on the main thread: runs what is posted, in order.
class MainLoop final : public MainThread {
 public:
  void post(Task task) override;
  // Wakes the loop so that it checks its end condition again.
  void wake();
  // Runs posted tasks until `done` holds; `done` is checked on this thread after every task
  // and every wake-up.
  void run_until(const std::function<bool()>& done);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool woken_ = false;
  bool ended_ = false;
};

}  // namespace orvalin::cli
