// The program's entry: `bin_main` hands everything to the shell's `run`.
#include <cstdlib>
#include <string>

#include "shell/app_identity.hpp"
#include "shell/startup.hpp"

namespace {

// The per-user data folder: $XDG_DATA_HOME when absolute, else $HOME/.local/share, joined with
// the identifier. Stands in until the core's data folders are wired into the shell.
orvalin::AppResult<std::string> data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    return orvalin::unexpected(orvalin::AppError::shell("unknown path"));
  }
  return base + "/" + std::string(orvalin::identity::identifier);
}

int bin_main(int argc, char** argv) {
  orvalin::ShellHooks hooks;
  hooks.covers_dir = []() -> orvalin::AppResult<std::string> {
    auto base = data_folder();
    if (!base) return orvalin::unexpected(base.error());
    return *base + "/covers";
  };
  hooks.local_data_dir = data_folder;
  return orvalin::run(argc, argv, std::move(hooks));
}

}  // namespace

int main(int argc, char** argv) { return bin_main(argc, argv); }
