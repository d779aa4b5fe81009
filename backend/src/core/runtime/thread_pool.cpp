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
  bool stopping = false;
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

void worker_loop(const std::shared_ptr<ThreadPool::Shared>& shared) noexcept {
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

void ThreadPool::spawn(Task task) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) {
    lock.unlock();
    return;  // `task` is destroyed here, outside the lock
  }
  shared_->queue.push_back(std::move(task));
  if (shared_->idle >= shared_->queue.size() || shared_->live >= shared_->options.max_threads) {
    lock.unlock();
    shared_->work.notify_one();
    return;
  }
  ++shared_->live;
  try {
    std::thread thread([shared = shared_] { worker_loop(shared); });
    const std::string name = shared_->options.name.substr(0, 15);
    pthread_setname_np(thread.native_handle(), name.c_str());
    thread.detach();
  } catch (const std::system_error& e) {
    --shared_->live;
    log::error(kTarget, std::string("impossibile avviare un thread di ").append(shared_->options.name)
                            .append(": ").append(e.what()));
    if (shared_->live == 0) {
      // Nobody would ever run what is queued: drop it so that its calls are answered.
      std::deque<Task> dropped;
      dropped.swap(shared_->queue);
      lock.unlock();
      return;
    }
  }
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->live;
}

}  // namespace orvalin
