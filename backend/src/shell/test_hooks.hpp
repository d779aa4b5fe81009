#pragma once
// Calls that only end-to-end runs make (test builds, with ORVALIN_TEST_HOOKS=1 set): an event
// emitted from a thread of its own, and a call answered only after the main loop has ended.
#include <memory>

#include "core/dispatch/responder.hpp"
#include "core/event_sink.hpp"
#include "shell/bridge_protocol.hpp"

namespace orvalin {

// True when `call` is a test call, which it then answers.
bool handle_test_call(const CommandCall& call, const std::shared_ptr<EventSink>& sink, const Responder::Sink& answer);

// Called once the main loop has returned: lets the calls that wait for it answer, and waits
// for them, so that their answers come while the process still runs.
void end_test_calls() noexcept;

}  // namespace orvalin
