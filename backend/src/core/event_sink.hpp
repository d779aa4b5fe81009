#pragma once
#include <string>
#include <string_view>

namespace orvalin {

// Where events for the page go. The window's shell queues them to its main thread; the
// headless runner prints them. An event that cannot be delivered is dropped.
struct EventSink {
  virtual ~EventSink() = default;
  // `payload_json` is one compact JSON value. Callable from any thread; never blocks on the page.
  virtual void emit(std::string_view event, std::string payload_json) noexcept = 0;
};

}  // namespace orvalin
