#pragma once
#include "core/runtime/task.hpp"

namespace orvalin {

// The event-loop thread, seen from other threads: work posted here runs there, in posting order.
// The window's shell posts onto the GTK main loop; the headless runner onto its own loop.
struct MainThread {
  virtual ~MainThread() = default;
  // Never blocks and never runs the task inline; a task posted after the loop ended is dropped.
  virtual void post(Task task) = 0;
};

}  // namespace orvalin
