#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "app/application.hpp"
#include "headless_platform.hpp"
#include "line_writer.hpp"

namespace orvalin::cli {

// One run of the protocol: every input line is handled on the main thread, in order; answers
// are written as they come, from whatever thread gives them.
class Session {
 public:
  Session(Application& app, AppHandle handle, LineWriter& out, QueuedDialogs& dialogs, MainLoop& loop)
      : app_(app), handle_(std::move(handle)), out_(out), dialogs_(dialogs), loop_(loop) {}

  // {"id":N,"cmd":"name","args":{…}} or {"dialog":["/path", …]}; anything else is reported on
  // standard error and skipped.
  void handle_line(std::string_view line);

  // No call is waiting for its answer.
  bool idle() const { return pending_->load() == 0; }

 private:
  void answer(const std::string& id_json, const Answer& answer);

  Application& app_;
  AppHandle handle_;
  LineWriter& out_;
  QueuedDialogs& dialogs_;
  MainLoop& loop_;
  // Shared with the replies, which may still run a little after the count reached zero.
  std::shared_ptr<std::atomic<std::size_t>> pending_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace orvalin::cli
