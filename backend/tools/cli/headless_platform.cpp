/*
 * Prints events as JSON lines and runs posted tasks on the thread that calls run_until. post and
 * wake change the shared state under the mutex; a task runs with the mutex released, so it may
 * post more.
 */
#include "headless_platform.hpp"

#include <exception>

#include "core/log.hpp"
#include "model/json/json.hpp"

namespace orvalin::cli {

void PrintingEventSink::emit(std::string_view event, std::string payload_json) noexcept {
  try {
    std::string line = "{\"event\":";
    line += json::write_compact(std::string(event));
    line += ",\"payload\":";
    // The payload is pasted in as it is, so it must already be JSON.
    line += payload_json.empty() ? "null" : payload_json;
    line += '}';
    out_->write_line(std::move(line));
  } catch (...) {
    // An event that cannot be printed is dropped, as any undeliverable event.
  }
}

void MainLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void MainLoop::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  cv_.notify_one();
}

void MainLoop::run_until(const std::function<bool()>& done) {
  for (;;) {
    if (done()) break;
    Task task;
    {
      std::unique_lock lock(mutex_);
      // woken_ remembers a wake that came before the wait, so it is not lost.
      cv_.wait(lock, [&] { return woken_ || !tasks_.empty(); });
      woken_ = false;
      if (tasks_.empty()) continue;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      log::error("app_lib::cli", std::string("un'attività del ciclo principale è terminata con un'eccezione: ") + e.what());
    } catch (...) {
      log::error("app_lib::cli", "un'attività del ciclo principale è terminata con un'eccezione sconosciuta");
    }
  }
  // Declared outside the lock so that leftover tasks are destroyed after it is released; a
  // destructor that posts would otherwise deadlock.
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(tasks_);
  }
}

}  // namespace orvalin::cli
