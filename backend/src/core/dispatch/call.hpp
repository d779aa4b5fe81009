#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/app_handle.hpp"
#include "core/dispatch/responder.hpp"
#include "model/json/value.hpp"

namespace orvalin {

using Bytes = std::vector<std::uint8_t>;
// The argument object, or raw bytes when the page sent a byte buffer instead.
using Payload = std::variant<json::Value, Bytes>;

// A page's call as the shell hands it over; `app` is the handle of the calling window.
struct Call {
  std::string name;
  Payload payload;
  AppHandle app;
  Responder responder;
};

}  // namespace orvalin
