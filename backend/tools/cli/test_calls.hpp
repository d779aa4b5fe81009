#pragma once
// Calls that only the scripted sessions make (test builds, with ORVALIN_TEST_HOOKS=1 set): a
// dispatch that throws before it has taken the reply, and an answer that comes late from a
// thread of its own, as a slow task's would.
#include <string>

#include "core/dispatch/call.hpp"

namespace orvalin::cli {

// True when `name` is a test call, which `reply` then answers; "__orv_test_throw" throws.
bool handle_test_call(const std::string& name, const Payload& payload, const Responder::Sink& reply);

}  // namespace orvalin::cli
