#pragma once
#include <atomic>

#include "core/app_handle.hpp"

namespace orvalin {

// A process-wide application handle, set once at set-up for background work that has no call
// to answer (the download worker emits its events through it). Readers take no lock.
class AppHandleCell {
 public:
  // The first value stays; a later one is ignored and false is returned.
  bool set(AppHandle app) {
    auto* fresh = new AppHandle(std::move(app));
    const AppHandle* expected = nullptr;
    if (!value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      delete fresh;
      return false;
    }
    return true;  // kept for the life of the process
  }
  // None before set-up.
  const AppHandle* get() const noexcept { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<const AppHandle*> value_{nullptr};
};

constinit inline AppHandleCell APP_HANDLE;

}  // namespace orvalin
