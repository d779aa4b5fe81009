/*
 * Answers a few test calls by name and watches which thread touches WebKit, all of it inactive
 * unless the hooks are enabled. Each recognised call gets a Responder built from the shared answer
 * sink, and most of the work then moves to a separate thread. Calls that must answer late park
 * their threads in one shared state, which end_test_calls releases and joins after the main loop.
 * The GTK thread has to be marked before the watch reports anything.
 */
#include "shell/test_hooks.hpp"

#include "core/test_hooks_switch.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/json/json.hpp"
#include "shell/gtk_main_thread.hpp"

namespace orvalin {
namespace {

// `mutex` guards both `ended` and `waiting`. `ended` goes from false to true once and never back,
// so a thread that starts waiting after that passes straight through.
struct LoopEnd {
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;
  std::vector<std::thread> waiting;
};

LoopEnd& loop_end() {
  static LoopEnd* state = new LoopEnd;  // never destroyed: the process ends with _Exit
  return *state;
}

std::atomic<bool> gtk_thread_known{false};
std::thread::id gtk_thread;  // written once, before gtk_thread_known

bool hooks_on() { return test_hooks_enabled(); }

// `event` must be a string, while `payload` may be any JSON value but has to be present; otherwise
// the call is answered with an error and no thread starts.
void emit_from_a_thread(const CommandCall& call, const std::shared_ptr<EventSink>& sink, Responder reply) {
  const json::Value* event = call.payload.is_object() ? call.payload.find("event") : nullptr;
  const json::Value* payload = call.payload.is_object() ? call.payload.find("payload") : nullptr;
  if (!event || !event->is_string() || !payload) {
    reply.err("shell error: __orv_test_emit needs event and payload");
    return;
  }
  // Emits and answers from that thread, as a task command would.
  std::thread([sink, name = event->as_string(), text = json::write_compact(*payload),
               reply = std::move(reply)]() mutable {
    sink->emit(name, std::move(text));
    reply.ok("null");
  }).detach();
}

// As a task that is still running when the window closes: its answer and the release of its
// reply come from its own thread, after the loop.
void answer_after_loop(Responder reply) {
  LoopEnd& state = loop_end();
  // Held while the thread is started and stored, so end_test_calls, which takes the same mutex,
  // sees the list either before or after the addition.
  std::lock_guard lock(state.mutex);
  state.waiting.emplace_back([reply = std::move(reply)]() mutable {
    LoopEnd& s = loop_end();
    {
      std::unique_lock wait(s.mutex);
      s.cv.wait(wait, [&] { return s.ended; });
    }
    reply.ok("null");
    // Lets go of the reply here, on this thread, so the line printed next also means that the
    // release is done.
    reply = Responder();
    std::fputs("test hook: __orv_test_answer_after_loop answered after the loop\n", stderr);
    std::fflush(stderr);
  });
}

// Answers `text` repeated `times` as one string, from a thread of its own: large answers through
// the bridge, as a library of many thousand tracks gives.
void echo_from_a_thread(const CommandCall& call, Responder reply) {
  const json::Value* text = call.payload.is_object() ? call.payload.find("text") : nullptr;
  const json::Value* times = call.payload.is_object() ? call.payload.find("times") : nullptr;
  if (!text || !text->is_string() || !times || !times->is_number()) {
    reply.err("shell error: __orv_test_echo needs text and times");
    return;
  }
  const double n = times->as_number();
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The cast
  // below needs a value in range and cuts fractions: 2.9 repeats the text twice.
  if (!(n >= 0 && n <= 1e8)) {
    reply.err("shell error: __orv_test_echo needs text and times");
    return;
  }
  std::thread([piece = text->as_string(), n = static_cast<std::size_t>(n), reply = std::move(reply)]() mutable {
    std::string whole;
    whole.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) whole += piece;
    reply.ok(json::write_compact(whole));
  }).detach();
}

DialogAnswers& test_dialog_answers() {
  static DialogAnswers* answers = new DialogAnswers;  // a dialog's task may outlive the loop
  return *answers;
}

void queue_dialog_answer(const CommandCall& call, Responder reply) {
  constexpr const char* kNeeds = "shell error: __orv_test_dialog needs dialog, a list of paths";
  const json::Value* dialog = call.payload.is_object() ? call.payload.find("dialog") : nullptr;
  if (!dialog) return reply.err(kNeeds);
  auto paths = json::from_value<std::vector<std::string>>(*dialog);
  if (!paths) return reply.err(kNeeds);
  test_dialog_answers().queue(std::move(*paths));
  reply.ok("null");
}

}  // namespace

std::optional<DialogAnswers::Answer> take_test_dialog_answer() {
  if (!hooks_on()) return std::nullopt;
  return test_dialog_answers().take();
}

bool handle_test_call(const CommandCall& call, const std::shared_ptr<EventSink>& sink, const Responder::Sink& answer) {
  // False means the call was not taken and `answer` was not used, so the caller can still handle
  // it.
  if (!hooks_on()) return false;
  if (call.name == "__orv_test_emit") {
    emit_from_a_thread(call, sink, Responder(call.name, answer));
    return true;
  }
  if (call.name == "__orv_test_dialog") {
    queue_dialog_answer(call, Responder(call.name, answer));
    return true;
  }
  if (call.name == "__orv_test_echo") {
    echo_from_a_thread(call, Responder(call.name, answer));
    return true;
  }
  if (call.name == "__orv_test_answer_after_loop") {
    answer_after_loop(Responder(call.name, answer));
    return true;
  }
  return false;
}

void mark_gtk_thread() noexcept {
  // The id is a plain variable: it is written before the atomic flag is set and read only after
  // the flag is seen set, so other threads never read it half written.
  gtk_thread = std::this_thread::get_id();
  gtk_thread_known.store(true);
}

void note_webkit_call(const char* what) noexcept {
  if (!hooks_on() || !gtk_thread_known.load()) return;
  if (std::this_thread::get_id() != gtk_thread) {
    std::fprintf(stderr, "test hook: WebKit called off the GTK thread (%s)\n", what);
  } else if (GtkMainThread::has_ended()) {
    std::fprintf(stderr, "test hook: WebKit called after the main loop ended (%s)\n", what);
  }
}

void end_test_calls() noexcept {
  LoopEnd& state = loop_end();
  std::vector<std::thread> waiting;
  {
    std::lock_guard lock(state.mutex);
    state.ended = true;
    // The threads are moved out and joined without the lock, because each one needs the mutex to
    // wake from its wait; joining while holding it would deadlock.
    waiting.swap(state.waiting);
  }
  state.cv.notify_all();
  for (std::thread& t : waiting) {
    if (t.joinable()) t.join();
  }
}

}  // namespace orvalin
