#include "shell/gtk_main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <exception>
#include <string>

#include "core/log.hpp"

namespace orvalin {
namespace {

constexpr const char* log_target = "app_lib::shell::main_thread";

std::atomic<bool> ended{false};

void run_guarded(Task& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    log::error(log_target, std::string("a task on the main thread failed: ") + e.what());
  } catch (...) {
    log::error(log_target, "a task on the main thread failed");
  }
}

gboolean run_queued(gpointer data) {
  // Something may still iterate the context after the loop: what is queued stays unrun.
  if (!ended.load()) run_guarded(*static_cast<Task*>(data));
  return G_SOURCE_REMOVE;
}

void queue(Task task) noexcept {
  try {
    auto* job = new Task(std::move(task));
    // An idle source, not g_main_context_invoke, which runs the task on the calling thread
    // whenever no thread owns the context (before the loop starts and after it ends).
    g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, job, [](gpointer data) { delete static_cast<Task*>(data); });
  } catch (...) {
    log::error(log_target, "a task for the main thread was dropped: out of memory");
  }
}

}  // namespace

void GtkMainThread::post(Task task) {
  if (ended.load() || !task) return;
  queue(std::move(task));
}

void GtkMainThread::loop_ended() noexcept { ended.store(true); }

bool GtkMainThread::has_ended() noexcept { return ended.load(); }

void run_on_gtk_thread(Task task) noexcept {
  if (ended.load() || !task) return;
  if (g_main_context_is_owner(g_main_context_default())) {
    run_guarded(task);
  } else {
    queue(std::move(task));
  }
}

}  // namespace orvalin
