#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvalin {

// A wake-up for one waiting worker. A notification with nobody waiting is kept as a permit, so
// the next wait returns at once: a wake-up sent between a worker's check and its wait is never
// lost. Several notifications before a wait leave one permit.
class Notify {
 public:
  void notify_one();
  void wait();
  // False when the time ran out without a notification.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;
};

}  // namespace orvalin
