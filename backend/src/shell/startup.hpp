#pragma once
#include "shell/shell_hooks.hpp"

namespace orvalin {

// The program's start-up: builds the configuration, opens the window, runs the set-up hook once
// and then the GTK main loop until the window closes. Failures end the process with status 101.
int run(int argc, char** argv, ShellHooks hooks);

}  // namespace orvalin
