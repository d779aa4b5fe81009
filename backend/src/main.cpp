// The program's entry: `bin_main` assembles the application and hands it to the shell's `run`.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/application.hpp"
#include "shell/services/pulse_audio_host.hpp"
#include "core/data_dirs.hpp"
#include "shell/gtk_dialogs.hpp"
#include "shell/gtk_main_thread.hpp"
#include "shell/services/gio_url_opener.hpp"
#include "shell/services/system_key_store.hpp"
#include "shell/startup.hpp"

namespace {

int bin_main(int argc, char** argv) {
  using namespace orvalin;
  // Never destroyed: detached threads (the audio engine, tasks waiting on a dialog) may still
  // use it while the process ends.
  auto* app = new Application(
      Platform{std::make_shared<GioUrlOpener>(), std::make_shared<GtkDialogs>(), std::make_shared<GtkMainThread>(),
               make_system_key_store(system_data_dirs()), make_pulse_audio_host()});

  ShellHooks hooks;
  hooks.setup = [app](const AppHandle& handle) { return app->setup_app(handle); };
  hooks.dispatch = [app](const AppHandle& handle, std::string name, Payload payload, Responder::Sink reply) {
    return app->dispatch(handle, std::move(name), std::move(payload), std::move(reply));
  };
  return run(argc, argv, std::move(hooks));
}

}  // namespace

int main(int argc, char** argv) {
  const int status = bin_main(argc, argv);
  // The window has closed: end without tearing down what detached threads still run on.
  std::fflush(nullptr);
  std::_Exit(status);
}
