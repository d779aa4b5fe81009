/*
 * Hands a wake-up between threads through a mutex-guarded flag that a successful wait clears.
 */
#include "core/runtime/notify.hpp"

namespace orvalin {

void Notify::notify_one() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  cv_.notify_one();
}

void Notify::wait() {
  std::unique_lock lock(mutex_);
  // The predicate also sends a spurious wake-up back to waiting.
  cv_.wait(lock, [this] { return permit_; });
  permit_ = false;
}

bool Notify::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return permit_; })) return false;
  permit_ = false;
  return true;
}

}  // namespace orvalin
