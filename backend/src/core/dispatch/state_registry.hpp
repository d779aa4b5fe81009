#pragma once
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace orvalin {

// The managed state: one value per type, registered at start-up and handed to the commands
// that read it. Values are shared so that a running task keeps its state alive.
//
// The rule for shared state: what commands share with one another is managed here; a value is
// process-wide only when a thread or callback that runs no command must reach it (the audio and
// stream threads, the download worker, the event handle) or when it stands for one resource of
// the process (the data folders, the HTTP client, the token vault), and then it is one accessor
// or one constinit variable in its owner's header.
class StateRegistry {
 public:
  // False when a value of this type is already managed; the first one stays.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
  }

  std::shared_ptr<void> find(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(type);
    return it == values_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace orvalin
