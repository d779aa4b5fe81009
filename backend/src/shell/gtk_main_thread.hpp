#pragma once
// The GTK thread, seen from the rest of the program: tasks posted here run on the GTK main loop,
// in posting order, and nothing runs there once the loop has ended.
#include "core/runtime/main_thread.hpp"

namespace orvalin {

class GtkMainThread final : public MainThread {
 public:
  void post(Task task) override;
  // Called once the main loop has returned: later posts, and posts still queued, are dropped
  // without running.
  static void loop_ended() noexcept;
  static bool has_ended() noexcept;
};

// Runs `task` on the GTK thread: inline when the calling thread owns the default main context
// (it is the GTK thread, inside the loop), else queued to it. After the loop has ended the task
// is dropped unrun, so WebKit is never touched from another thread or during tear-down.
void run_on_gtk_thread(Task task) noexcept;

}  // namespace orvalin
