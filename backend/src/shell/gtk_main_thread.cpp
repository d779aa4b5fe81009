#include "shell/gtk_main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <exception>
#include <string>

#include "core/log.hpp"

namespace orvalin {
namespace {

std::atomic<bool> ended{false};

gboolean run_task(gpointer data) {
  try {
    (*static_cast<Task*>(data))();
  } catch (const std::exception& e) {
    log::error("app_lib::shell::main_thread", std::string("a task on the main thread failed: ") + e.what());
  } catch (...) {
    log::error("app_lib::shell::main_thread", "a task on the main thread failed");
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkMainThread::post(Task task) {
  if (ended.load() || !task) return;
  auto* job = new Task(std::move(task));
  // An idle source, not g_main_context_invoke: a post never runs inline, even from the loop.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, job, [](gpointer data) { delete static_cast<Task*>(data); });
}

void GtkMainThread::loop_ended() noexcept { ended.store(true); }

}  // namespace orvalin
