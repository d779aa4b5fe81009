#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "core/event_sink.hpp"
#include "model/json/json.hpp"

namespace orvalin {

// The application as background work sees it: for now, the way to emit events.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

  template <class Payload>
  void emit(std::string_view event, const Payload& payload) const {
    emit_json(event, json::write_compact(payload));
  }
  void emit_json(std::string_view event, std::string payload_json) const {
    if (sink_) sink_->emit(event, std::move(payload_json));
  }

 private:
  std::shared_ptr<EventSink> sink_;
};

}  // namespace orvalin
