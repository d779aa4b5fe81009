#pragma once
// What the window's shell needs from the rest of the program: the set-up hook, the command
// handler and the data folders. The program's assembly fills these in; the shell knows nothing
// of the commands themselves.
#include <functional>
#include <string>

#include "core/app_error.hpp"
#include "core/app_handle.hpp"
#include "core/data_dirs.hpp"
#include "core/dispatch/call.hpp"

namespace orvalin {

struct ShellHooks {
  // Runs once on the GTK thread after the window exists and before any call is handled.
  std::function<AppResult<void>(const AppHandle&)> setup;
  // Handles one call, answering through `reply`; false when no command has this name (the shell
  // then answers "Command {} not found" through its own copy of `reply`).
  std::function<bool(const AppHandle&, std::string name, Payload payload, Responder::Sink reply)> dispatch;
  // The data folders: the covers folder is the cover protocol's scope, the web view keeps its
  // storage under the local one. Resolved on each use.
  const DataDirs* data_dirs = &system_data_dirs();
};

}  // namespace orvalin
