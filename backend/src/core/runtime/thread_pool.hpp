#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "core/runtime/task.hpp"

namespace orvalin {

// A pool that grows a thread whenever a task finds no idle one, up to a cap, and lets a thread
// end after it has been idle for a while. Tasks that wait long (a 40 s long poll, a download, a
// dialog) thus never hold back the others, however few cores the machine has. The cap bounds the
// threads that work: a thread inside a BlockingWait is not counted, so any number of calls that
// hang on a server leave room for every other task.
class ThreadPool {
 public:
  struct Options {
    std::string name = "orv-worker";  // thread name, at most 15 bytes are kept
    std::size_t max_threads = 64;
    std::chrono::milliseconds idle_timeout{10'000};
  };

  explicit ThreadPool(Options options);
  // Drops the queued tasks (destroying them), lets the running ones finish and waits for
  // every thread to end.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Never blocks and never runs the task on the calling thread. Whatever escapes a task is
  // caught on its thread and logged. After shutdown has begun the task is dropped.
  void spawn(Task task);

  // Threads alive now, busy or idle.
  std::size_t thread_count() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Marks the calling thread, for its lifetime, as waiting on the outside world (a server's reply)
// rather than working. On a pool's thread the cap stops counting it, and a task queued behind the
// cap gets a thread at once; on any other thread it does nothing. Nested waits count once.
class BlockingWait {
 public:
  BlockingWait() noexcept;
  ~BlockingWait();
  BlockingWait(const BlockingWait&) = delete;
  BlockingWait& operator=(const BlockingWait&) = delete;

 private:
  ThreadPool::Shared* pool_ = nullptr;
};

}  // namespace orvalin
