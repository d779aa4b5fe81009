#pragma once
// A dispatcher over the program's table with test bodies bound into it, fake managed state and
// a real runtime.
#include <optional>
#include <string>
#include <string_view>

#include "answer_recorder.hpp"
#include "core/dispatch/dispatcher.hpp"
#include "model/json/json.hpp"

namespace orvalin::testing {

struct FakePlayer {};
struct FakeLibrary {};
struct FakeLyrics {};

inline json::Value parse(std::string_view text) {
  auto v = json::parse_text(text);
  if (!v) throw std::runtime_error("bad test JSON: " + v.error().to_string());
  return std::move(*v);
}

class DispatchHarness {
 public:
  DispatchHarness() : dispatcher(table, states, runtime) {}

  // Declared first so that it outlives the runtime's threads, which answer into it.
  AnswerRecorder answers;
  CommandTable table = CommandTable::standard();
  StateRegistry states;
  Runtime runtime;
  Dispatcher dispatcher;

  void manage_all() {
    states.manage(std::make_shared<FakePlayer>());
    states.manage(std::make_shared<FakeLibrary>());
    states.manage(std::make_shared<FakeLyrics>());
  }

  Call make_call(std::string name, Payload payload) {
    Responder r = answers.responder(name);
    return Call{std::move(name), std::move(payload), AppHandle(nullptr), std::move(r)};
  }

  // Handles the call as the shell does (unknown names answered "Command {} not found") and
  // waits for its answer.
  Answer call_with(std::string name, Payload payload) {
    const std::size_t before = answers.count();
    dispatcher.handle(make_call(std::move(name), std::move(payload)));
    if (!answers.wait_for(before + 1)) return Answer{false, "<no answer>"};
    return answers.entries()[before].answer;
  }
  Answer call(std::string name, std::string_view args_json = "{}") { return call_with(std::move(name), parse(args_json)); }
};

}  // namespace orvalin::testing
