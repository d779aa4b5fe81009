#include "core/runtime/thread_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.hpp"

namespace orvalin {

namespace {
constexpr std::string_view kTarget = "app_lib::runtime";
}

struct ThreadPool::Shared {
  explicit Shared(Options o) : options(std::move(o)) {}

  const Options options;
  mutable std::mutex mutex;
  std::condition_variable work;   // a task was queued, or shutdown began
  std::condition_variable ended;  // a thread ended
  std::deque<Task> queue;
  std::size_t live = 0;
  std::size_t idle = 0;
  std::size_t blocked = 0;  // live threads inside a BlockingWait
  bool stopping = false;

  // Threads that count against the cap.
  std::size_t working() const { return live - blocked; }
};

namespace {

void run_guarded(Task& task, std::string_view pool) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    log::error(kTarget, std::string("un'attività di ").append(pool).append(" è terminata con un'eccezione: ")
                            .append(e.what()));
  } catch (...) {
    log::error(kTarget, std::string("un'attività di ").append(pool).append(" è terminata con un'eccezione sconosciuta"));
  }
}

// The pool the current thread works for (none off the pools), and how deep the thread is in
// BlockingWaits.
thread_local const std::shared_ptr<ThreadPool::Shared>* t_pool = nullptr;
thread_local int t_wait_depth = 0;

void worker_loop(const std::shared_ptr<ThreadPool::Shared>& shared) noexcept {
  t_pool = &shared;
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (!shared->queue.empty()) {
      Task task = std::move(shared->queue.front());
      shared->queue.pop_front();
      lock.unlock();
      run_guarded(task, shared->options.name);
      // The task's captures (a command's responder among them) go before the lock is taken again.
      try {
        task = Task();
      } catch (...) {
        log::error(kTarget, "la chiusura di un'attività ha sollevato un'eccezione");
      }
      lock.lock();
      continue;
    }
    if (shared->stopping) break;
    ++shared->idle;
    const bool woken = shared->work.wait_for(lock, shared->options.idle_timeout,
                                             [&] { return shared->stopping || !shared->queue.empty(); });
    --shared->idle;
    if (!woken) break;
  }
  --shared->live;
  shared->ended.notify_all();
}

}  // namespace

ThreadPool::ThreadPool(Options options) : shared_(std::make_shared<Shared>(std::move(options))) {}

ThreadPool::~ThreadPool() {
  std::deque<Task> dropped;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    dropped.swap(shared_->queue);
  }
  shared_->work.notify_all();
  // Destroying the dropped tasks answers their calls; do it before waiting for the threads.
  while (!dropped.empty()) dropped.pop_front();
  std::unique_lock lock(shared_->mutex);
  shared_->ended.wait(lock, [&] { return shared_->live == 0; });
}

namespace {

// Starts one more thread for what is queued; the caller holds the lock. When no thread can be
// started and none is left to run the queue, the queued tasks are handed back to be destroyed
// outside the lock, so that their calls are answered.
std::deque<Task> start_thread(const std::shared_ptr<ThreadPool::Shared>& shared) {
  ++shared->live;
  try {
    std::thread thread([shared] { worker_loop(shared); });
    const std::string name = shared->options.name.substr(0, 15);
    pthread_setname_np(thread.native_handle(), name.c_str());
    thread.detach();
  } catch (const std::system_error& e) {
    --shared->live;
    log::error(kTarget, std::string("impossibile avviare un thread di ").append(shared->options.name)
                            .append(": ").append(e.what()));
    if (shared->live == 0) {
      // Nobody would ever run what is queued.
      std::deque<Task> dropped;
      dropped.swap(shared->queue);
      return dropped;
    }
  }
  return {};
}

bool needs_thread(const ThreadPool::Shared& shared) {
  return shared.idle < shared.queue.size() && shared.working() < shared.options.max_threads;
}

}  // namespace

void ThreadPool::spawn(Task task) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) {
    lock.unlock();
    return;  // `task` is destroyed here, outside the lock
  }
  shared_->queue.push_back(std::move(task));
  if (!needs_thread(*shared_)) {
    lock.unlock();
    shared_->work.notify_one();
    return;
  }
  std::deque<Task> dropped = start_thread(shared_);
  lock.unlock();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->live;
}

BlockingWait::BlockingWait() noexcept {
  if (!t_pool || t_wait_depth++ > 0) return;
  const std::shared_ptr<ThreadPool::Shared>& shared = *t_pool;
  pool_ = shared.get();
  std::deque<Task> dropped;
  std::lock_guard lock(shared->mutex);
  ++shared->blocked;
  try {
    if (!shared->stopping && needs_thread(*shared)) dropped = start_thread(shared);
  } catch (...) {
    // The queued tasks wait for the next free thread, as they did before this wait began.
  }
}

BlockingWait::~BlockingWait() {
  if (!t_pool) return;
  if (--t_wait_depth > 0 || !pool_) return;
  std::lock_guard lock(pool_->mutex);
  --pool_->blocked;
}

}  // namespace orvalin
