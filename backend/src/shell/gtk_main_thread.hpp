#pragma once
// The event-loop thread for everything that is not GTK code: tasks posted here run on the GTK
// main loop, in posting order.
#include "core/runtime/main_thread.hpp"

namespace orvalin {

class GtkMainThread final : public MainThread {
 public:
  void post(Task task) override;
  // Called once the main loop has returned: later posts are dropped.
  static void loop_ended() noexcept;
};

}  // namespace orvalin
