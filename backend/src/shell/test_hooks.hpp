#pragma once
// Calls that only end-to-end runs make (test builds, with ORVALIN_TEST_HOOKS=1 set): an event
// emitted from a thread of its own, a call answered only after the main loop has ended, and the
// answer of the next file dialog; and a watch on the thread the bridge touches WebKit from.
#include <memory>

#include "core/dispatch/dialog_answers.hpp"
#include "core/dispatch/responder.hpp"
#include "core/event_sink.hpp"
#include "shell/bridge_protocol.hpp"

namespace orvalin {

// True when `call` is a test call, which it then answers.
bool handle_test_call(const CommandCall& call, const std::shared_ptr<EventSink>& sink, const Responder::Sink& answer);

// The answer of the next file or folder dialog, queued by the test call __orv_test_dialog with
// {"dialog":["/path", …]} as marnovik-cli queues it; none when nothing is queued (the real
// dialog then opens).
std::optional<DialogAnswers::Answer> take_test_dialog_answer();

// Called on the GTK thread before the main loop starts: the thread WebKit belongs to.
void mark_gtk_thread() noexcept;
// Called where the bridge touches WebKit: says on standard error when that happens off the GTK
// thread or after the main loop has ended, which the end-to-end run checks for.
void note_webkit_call(const char* what) noexcept;

// Called once the main loop has returned: lets the calls that wait for it answer, and waits
// for them, so that their answers come while the process still runs.
void end_test_calls() noexcept;

}  // namespace orvalin
