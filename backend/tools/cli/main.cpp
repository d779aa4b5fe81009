// marnovik-cli: the back end without a window, one JSON object per line on standard input and
// output. Inline commands run on this (the main) thread, task commands on the runtime.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "app/application.hpp"
#include "shell/services/pulse_audio_host.hpp"
#include "core/data_dirs.hpp"
#include "core/log.hpp"
#include "headless_platform.hpp"
#include "line_reader.hpp"
#include "line_writer.hpp"
#include "session.hpp"
#include "shell/services/gio_url_opener.hpp"
#include "shell/services/system_key_store.hpp"

namespace {

using namespace orvalin;

constexpr int read_failed_status = 1;

struct InputEnd {
  bool ended = false;
  int error = 0;  // errno of a failed read
};

// Reads standard input on a thread of its own and hands every line to the session on the main
// loop, in order; returns the exit status once the input has ended and every call is answered.
int serve(Application& app, const AppHandle& handle, const std::shared_ptr<cli::LineWriter>& out,
          cli::QueuedDialogs& dialogs, const std::shared_ptr<cli::MainLoop>& loop) {
  cli::Session session(app, handle, out, dialogs, loop);
  InputEnd end;  // written and read on the main loop only
  std::thread reader([&session, &end, loop] {
    int error = 0;
    try {
      cli::LineReader input(STDIN_FILENO);
      for (;;) {
        cli::LineReader::Item item = input.next();
        if (item.kind == cli::LineReader::Kind::Line) {
          loop->post([&session, line = std::move(item.text)] { session.handle_line(line); });
        } else if (item.kind == cli::LineReader::Kind::TooLong) {
          loop->post([&session, id = std::move(item.call_id)] { session.refuse_long_line(id); });
        } else {
          error = item.kind == cli::LineReader::Kind::Error ? item.error : 0;
          break;
        }
      }
    } catch (const std::exception& e) {
      log::error("app_lib::cli", std::string("lettura dell'input interrotta: ") + e.what());
      error = EIO;
    }
    loop->post([&end, error] {
      end.ended = true;
      end.error = error;
    });
  });
  loop->run_until([&] { return end.ended && session.idle(); });
  reader.join();
  if (end.error != 0) {
    std::fprintf(stderr, "marnovik-cli: lettura dell'input non riuscita: %s\n", std::strerror(end.error));
    return read_failed_status;
  }
  return 0;
}

int run_cli() {
  // The writer, the loop and the sink are held by everything that uses them (the replies and
  // the events of threads that may outlive this function), so none goes before its last user.
  auto out = std::make_shared<cli::LineWriter>(stdout);
  auto dialogs = std::make_shared<cli::QueuedDialogs>();
  auto loop = std::make_shared<cli::MainLoop>();
  // Never destroyed, as in the window's program: detached threads (the audio engine, a task
  // waiting on a dialog) may still use it while the process ends.
  auto* app = new Application(
      Platform{std::make_shared<GioUrlOpener>(), dialogs, loop, make_system_key_store(system_data_dirs()),
               make_pulse_audio_host()});
  const AppHandle handle(std::make_shared<cli::PrintingEventSink>(out));

  if (auto ready = app->setup_app(handle); !ready) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 ready.error().display().c_str());
    return 101;
  }
  return serve(*app, handle, out, *dialogs, loop);
}

}  // namespace

int main() {
  const int status = run_cli();
  // Every answer is out: end without tearing down what detached threads still run on.
  std::fflush(nullptr);
  std::_Exit(status);
}
