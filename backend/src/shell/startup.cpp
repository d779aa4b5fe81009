/*
 * Takes the program from its arguments to the end of the GTK main loop. The configuration is built
 * first, on a thread of its own, then GTK is initialised, the bridge and the window are made, and
 * the set-up hook runs before the loop handles anything. The rendering choice is either known
 * before the window is created or probed for and applied to the view later. Failures on the way
 * print a message and exit with one fixed status.
 */
#include "shell/startup.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "shell/app_config.hpp"
#include "shell/gtk_main_thread.hpp"
#include "shell/main_window.hpp"
#include "shell/page_bridge.hpp"
#include "shell/rendering_mode.hpp"
#ifdef ORVALIN_TEST_HOOKS
#include "shell/test_hooks.hpp"
#endif

namespace orvalin {
namespace {

constexpr std::size_t config_stack_size = 8u * 1024u * 1024u;
constexpr int fatal_status = 101;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(fatal_status);
}

struct ConfigJob {
  std::optional<AppConfiguration> config;
};

void* build_config(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  // An exception leaving a thread's start routine would end the process, so it becomes an empty
  // `config`, which the waiting thread reports.
  try {
    job->config = build_app_configuration();
  } catch (...) {
    job->config.reset();
  }
  return nullptr;
}

// The configuration is built on a thread with a large stack of its own, and waited for.
AppConfiguration configuration_on_big_stack() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, config_stack_size);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + describe_os_error(rc));
  // `job` lives in this stack frame, so the thread must be finished before `config` is read and
  // before this function returns.
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::fputs("the generated shell configuration failed while it was being created\n", stderr);
    std::fflush(stderr);
    std::exit(fatal_status);
  }
  return std::move(*job.config);
}

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && flag == argv[i]) return true;
  }
  return false;
}

}  // namespace

int run(int argc, char** argv, ShellHooks hooks) {
  // Flags are read before gtk_init_check, which may remove arguments from `argv`. This one returns
  // before any configuration or window is made.
  if (has_flag(argc, argv, gl_renderer_flag)) return print_gl_renderer();
  const bool automation = has_flag(argc, argv, "--automation");
  const AppConfiguration config = configuration_on_big_stack();

  if (!gtk_init_check(&argc, &argv)) {
    fatal("error while running " + config.product_name + " application: the display cannot be opened");
  }
  g_set_prgname(config.package_name.c_str());
  g_set_application_name(config.product_name.c_str());

  PageBridge bridge(hooks);
  // Until a late answer says otherwise the view composites, as WebKit would by itself.
  RenderingStart rendering = rendering_at_start();
  const MainWindow window = create_main_window(config, hooks, bridge, automation,
                                               rendering.choice ? rendering.choice->rendering : Rendering::hardware);

  if (hooks.setup) {
    // A thrown std::exception becomes the same kind of error as a returned failure, so both end in
    // the one fatal message below.
    AppResult<void> ready = [&]() -> AppResult<void> {
      try {
        return hooks.setup(bridge.app());
      } catch (const std::exception& e) {
        return unexpected(AppError::message(e.what()));
      }
    }();
    if (!ready) fatal("Failed to setup app: error encountered during setup hook: " + ready.error().display());
  }
  // Logged once the log file is there.
  if (rendering.choice) {
    log_rendering(*rendering.choice);
  } else {
    // The callback can outlive this block, so it holds its own reference to the view;
    // g_object_unref gives it back when the last copy of the pointer goes.
    std::shared_ptr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_object_ref(window.view)), g_object_unref);
    probe_rendering(std::move(rendering.devices), [view](RenderingChoice choice) {
      log_rendering(choice);
      if (choice.rendering == Rendering::software) use_light_path(view.get());
    });
  }

#ifdef ORVALIN_TEST_HOOKS
  mark_gtk_thread();
#endif
  gtk_main();
  GtkMainThread::loop_ended();
#ifdef ORVALIN_TEST_HOOKS
  end_test_calls();
#endif
  return 0;
}

}  // namespace orvalin
