#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/application.hpp"
#include "headless_platform.hpp"
#include "line_writer.hpp"

namespace orvalin::cli {

// One run of the protocol: every input line is handled on the main thread, in order; answers
// are written as they come, from whatever thread gives them. Every line that carries an id is
// answered exactly once.
class Session {
 public:
  Session(Application& app, AppHandle handle, std::shared_ptr<LineWriter> out, QueuedDialogs& dialogs,
          std::shared_ptr<MainLoop> loop)
      : app_(app), handle_(std::move(handle)), out_(std::move(out)), dialogs_(dialogs), loop_(std::move(loop)) {}

  // {"id":N,"cmd":"name","args":{…}} or {"dialog":["/path", …]}. A line that cannot run is
  // answered with an error when it carries an id, else reported on standard error.
  void handle_line(std::string_view line);
  // A line past the cap, whose top-level id (compact JSON) was `id_json`, if it showed one.
  void refuse_long_line(const std::optional<std::string>& id_json);

  // No call is waiting for its answer.
  bool idle() const { return pending_->load() == 0; }

 private:
  void refuse(const std::optional<std::string>& id_json, const std::string& why);
  void dispatch(std::string id_json, std::string name, Payload payload);

  Application& app_;
  AppHandle handle_;
  std::shared_ptr<LineWriter> out_;
  QueuedDialogs& dialogs_;
  std::shared_ptr<MainLoop> loop_;
  // Shared with the calls, which may still end a little after the session.
  std::shared_ptr<std::atomic<std::size_t>> pending_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// {"id":<id>,"ok":<result>} or {"id":<id>,"err":"<text>"}
std::string answer_line(std::string_view id_json, const Answer& answer);

}  // namespace orvalin::cli
