// The program's entry: `bin_main` hands everything to the shell's `run`.
#include <string>

#include "core/dispatch/command_table.hpp"
#include "core/dispatch/dispatcher.hpp"
#include "core/dispatch/state_registry.hpp"
#include "core/runtime/runtime.hpp"
#include "shell/startup.hpp"

namespace {

int bin_main(int argc, char** argv) {
  static orvalin::Runtime runtime;
  static orvalin::StateRegistry states;
  static const orvalin::CommandTable table = orvalin::CommandTable::standard();
  static orvalin::Dispatcher dispatcher(table, states, runtime);

  orvalin::ShellHooks hooks;
  hooks.dispatch = [](orvalin::Call call) { dispatcher.handle(std::move(call)); };
  return orvalin::run(argc, argv, std::move(hooks));
}

}  // namespace

int main(int argc, char** argv) { return bin_main(argc, argv); }
