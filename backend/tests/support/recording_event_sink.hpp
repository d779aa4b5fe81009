#pragma once
// Keeps every event emitted, in order.
#include <mutex>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.hpp"

namespace orvalin::testing {

struct EmittedEvent {
  std::string name;
  std::string payload;
  bool operator==(const EmittedEvent&) const = default;
};

class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) noexcept override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  // Takes what was emitted since the last take.
  std::vector<EmittedEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // Only the names, since the last take.
  std::vector<std::string> take_names() {
    std::vector<std::string> names;
    for (auto& e : take()) names.push_back(std::move(e.name));
    return names;
  }

 private:
  std::mutex mutex_;
  std::vector<EmittedEvent> events_;
};

}  // namespace orvalin::testing
