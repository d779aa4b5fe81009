#pragma once
// What the window's shell needs from the rest of the program: the set-up hook, the command
// handler and the data folders. The program's assembly fills these in; the shell knows nothing
// of the commands themselves.
#include <functional>
#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "core/app_handle.hpp"
#include "shell/bridge_protocol.hpp"

namespace orvalin {

// Answers one page call. The first answer counts, later ones are ignored; callable from any
// thread (the answer is carried to the GTK thread). A call dropped unanswered is rejected.
class CommandReply {
 public:
  virtual ~CommandReply() = default;
  virtual void ok(std::string result_json) = 0;  // one compact JSON value
  virtual void err(std::string text) = 0;        // the plain error text the page receives
};

struct ShellHooks {
  // Runs once on the GTK thread after the window exists and before any call is handled.
  std::function<AppResult<void>(const AppHandle&)> setup;
  // Handles one call; returns false when the name is not a command (the shell answers then).
  std::function<bool(const AppHandle&, CommandCall, std::shared_ptr<CommandReply>)> dispatch;
  // The covers folder (the cover protocol's scope) and the local data folder; resolved per use.
  std::function<AppResult<std::string>()> covers_dir;
  std::function<AppResult<std::string>()> local_data_dir;
};

}  // namespace orvalin
