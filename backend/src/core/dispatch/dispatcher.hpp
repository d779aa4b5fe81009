#pragma once
#include <string_view>

#include "core/app_handle.hpp"
#include "core/dispatch/call.hpp"
#include "core/dispatch/command_table.hpp"
#include "core/dispatch/state_registry.hpp"
#include "core/runtime/runtime.hpp"

namespace orvalin {

// Matches a call's name against the table and runs its body: an inline row on the calling
// thread (the event loop) before returning, a task row on the runtime after returning. The
// table, the registry and the runtime outlive the dispatcher and every task it starts.
class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, const StateRegistry& states, Runtime& runtime)
      : table_(table), states_(states), runtime_(runtime) {}

  // False when no row has this name, or its row has no body yet: the call is then left
  // untouched for the caller to answer. True once the call is answered (inline) or its task
  // is started (task); the call has then been taken.
  bool dispatch_command(Call& call);

  // dispatch_command, answering "Command {} not found" for a call it did not take.
  void handle(Call call);

 private:
  const CommandTable& table_;
  const StateRegistry& states_;
  Runtime& runtime_;
};

}  // namespace orvalin
