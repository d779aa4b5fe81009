#pragma once
// Collects the answers of calls made in a test, from whatever thread they come.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatch/responder.hpp"

namespace orvalin {
inline void PrintTo(const Answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "err ") << a.text; }
}  // namespace orvalin

namespace orvalin::testing {

class AnswerRecorder {
 public:
  struct Entry {
    Answer answer;
    std::thread::id thread;
  };

  Responder responder(std::string command = "test_command") {
    return Responder(std::move(command), [this](Answer a) {
      std::lock_guard lock(mutex_);
      entries_.push_back({std::move(a), std::this_thread::get_id()});
      cv_.notify_all();
    });
  }

  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

  // Waits until `n` answers have come, at most a generous while; false if they did not.
  bool wait_for(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return entries_.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Entry> entries_;
};

}  // namespace orvalin::testing
