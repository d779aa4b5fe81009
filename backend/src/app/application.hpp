#pragma once
// The one assembly of the program, shared by `marnovik` and `marnovik-cli`: the managed state,
// the set-up hook and the binding of every subsystem's commands into the table.
#include <string>

#include "app/platform.hpp"
#include "core/app_error.hpp"
#include "core/app_handle.hpp"
#include "core/dispatch/call.hpp"
#include "core/dispatch/command_table.hpp"
#include "core/dispatch/dispatcher.hpp"
#include "core/dispatch/state_registry.hpp"
#include "core/runtime/runtime.hpp"

namespace orvalin {

// What `run` registers before the event loop starts.
void register_startup_state(StateRegistry& states);

// Binds the bodies of every subsystem that has them; the other rows stay unbound. The library
// scans run on `runtime`'s blocking pool.
void bind_all_commands(CommandTable& table, const Platform& platform, Runtime& runtime);
// The application's own commands: get_app_info and open_external.
void bind_app_commands(CommandTable& table, const Platform& platform);

// The set-up hook, run once on the event-loop thread when the loop is ready. The engine's
// offline prefetch runs on `runtime`.
AppResult<void> setup_app(const AppHandle& app, StateRegistry& states, const Platform& platform, Runtime& runtime);

class Application {
 public:
  // Registers the start-up state and binds every command.
  explicit Application(Platform platform, Runtime::Options runtime = {});
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  AppResult<void> setup_app(const AppHandle& app) { return orvalin::setup_app(app, states_, platform_, runtime_); }

  // The shell's command handler. False when no command has this name: the reply is then left
  // unanswered for the shell to answer "Command {} not found".
  bool dispatch(const AppHandle& app, std::string name, Payload payload, Responder::Sink reply);

  const CommandTable& table() const { return table_; }
  StateRegistry& states() { return states_; }
  Runtime& runtime() { return runtime_; }
  const Platform& platform() const { return platform_; }

 private:
  Platform platform_;
  CommandTable table_;
  StateRegistry states_;
  // Declared after what the tasks use, so that its threads have ended before that goes.
  Runtime runtime_;
  Dispatcher dispatcher_;
};

}  // namespace orvalin
