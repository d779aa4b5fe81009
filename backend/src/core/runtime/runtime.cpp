/*
 * Builds the two pools with separate thread caps and one shared idle timeout.
 */
#include "core/runtime/runtime.hpp"

namespace orvalin {

Runtime::Runtime(Options options)
    : blocking_({"orv-blocking", options.max_blocking, options.idle_timeout}),
      workers_({"orv-task", options.max_workers, options.idle_timeout}) {}

}  // namespace orvalin
