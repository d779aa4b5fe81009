#pragma once
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/runtime/task.hpp"
#include "core/runtime/thread_pool.hpp"

namespace orvalin {

// The asynchronous runtime: a growable pool for the task commands, the download worker and
// prefetch, and a blocking pool for long file work (the library scan). A task waiting on a server
// (inside a BlockingWait) does not count against either cap.
class Runtime {
 public:
  struct Options {
    std::size_t max_workers = 64;
    std::size_t max_blocking = 32;
    std::chrono::milliseconds idle_timeout{10'000};
  };

  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(Task task) { workers_.spawn(std::move(task)); }

  // Runs `work` on the blocking pool; the future holds its result. When `work` throws (the
  // exception is logged on the pool's thread) or is dropped at shutdown, the future reports a
  // broken promise instead of a value.
  template <class F>
  auto spawn_blocking(F work) -> std::future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    blocking_.spawn([promise, work = std::move(work)]() mutable {
      if constexpr (std::is_void_v<R>) {
        work();
        promise->set_value();
      } else {
        promise->set_value(work());
      }
    });
    return future;
  }

 private:
  // Declared in this order so that blocking work, which tasks wait for, outlives the tasks.
  ThreadPool blocking_;
  ThreadPool workers_;
};

}  // namespace orvalin
