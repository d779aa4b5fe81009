// marnovik-cli: the back end without a window, one JSON object per line on standard input and
// output. Inline commands run on this (the main) thread, task commands on the runtime.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/application.hpp"
#include "audio/pulse/pulse_audio_host.hpp"
#include "core/data_dirs.hpp"
#include "core/log.hpp"
#include "headless_platform.hpp"
#include "line_writer.hpp"
#include "session.hpp"
#include "shell/services/gio_url_opener.hpp"
#include "shell/services/system_key_store.hpp"

int main() {
  using namespace orvalin;
  cli::LineWriter out(stdout);
  auto dialogs = std::make_shared<cli::QueuedDialogs>();
  auto loop = std::make_shared<cli::MainLoop>();
  Application app(Platform{std::make_shared<GioUrlOpener>(), dialogs, loop, make_system_key_store(system_data_dirs()),
                           make_pulse_audio_host()});
  const AppHandle handle(std::make_shared<cli::PrintingEventSink>(out));

  if (auto ready = app.setup_app(handle); !ready) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 ready.error().display().c_str());
    return 101;
  }

  cli::Session session(app, handle, out, *dialogs, *loop);
  std::atomic<bool> input_ended{false};
  std::thread reader([&] {
    try {
      std::string line;
      while (std::getline(std::cin, line)) {
        loop->post([&session, line] { session.handle_line(line); });
      }
    } catch (const std::exception& e) {
      log::error("app_lib::cli", std::string("lettura dell'input interrotta: ") + e.what());
    }
    loop->post([&input_ended] { input_ended = true; });
  });
  loop->run_until([&] { return input_ended.load() && session.idle(); });
  reader.join();
  // Without tearing down what the detached audio thread and the sound server's thread still use.
  std::fflush(nullptr);
  std::_Exit(0);
}
