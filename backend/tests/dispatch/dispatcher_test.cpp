/*
 * Drives commands through the dispatcher with test bodies bound to the program's table, and checks
 * where a body runs, when its answer comes and what the answer says. Inline commands finish on the
 * calling thread; task commands go to the runtime, so some tests hold bodies back with a promise
 * and wait on the answer recorder. Return values become JSON text, while errors and exceptions
 * become failure texts. A name the table lacks stays with the caller, and a task dropped at
 * shutdown is still answered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/log.hpp"
#include "dispatch_harness.hpp"

namespace orvalin {
namespace {

using testing::DispatchHarness;
using testing::FakeLibrary;
using testing::FakePlayer;

TEST(Dispatcher, AnInlineCommandIsAnsweredOnTheCallingThreadBeforeDispatchReturns) {
  DispatchHarness h;
  h.manage_all();
  std::thread::id body_thread;
  h.table.bind("player_play", [&body_thread](FakePlayer&) { body_thread = std::this_thread::get_id(); });

  Call call = h.make_call("player_play", testing::parse("{}"));
  ASSERT_TRUE(h.dispatcher.dispatch_command(call));
  ASSERT_EQ(h.answers.count(), 1u) << "answered before dispatch_command returned";
  const auto entry = h.answers.entries()[0];
  EXPECT_EQ(entry.answer, (Answer{true, "null"}));
  EXPECT_EQ(entry.thread, std::this_thread::get_id());
  EXPECT_EQ(body_thread, std::this_thread::get_id());
}

TEST(Dispatcher, ATaskCommandRunsOnTheRuntimeAndIsAnsweredAfterDispatchReturns) {
  DispatchHarness h;
  h.manage_all();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started{false};
  h.table.bind("scan_library", [&, released](const AppHandle&, FakeLibrary&) {
    started = true;
    released.wait_for(std::chrono::seconds(20));  // bounded, so a wrong mode fails instead of hanging
    return std::vector<std::string>{"t1"};
  });

  Call call = h.make_call("scan_library", testing::parse("{}"));
  ASSERT_TRUE(h.dispatcher.dispatch_command(call));
  EXPECT_EQ(h.answers.count(), 0u) << "the task waits for the release, so no answer can be there yet";
  release.set_value();
  ASSERT_TRUE(h.answers.wait_for(1));
  const auto entry = h.answers.entries()[0];
  EXPECT_TRUE(started);
  EXPECT_EQ(entry.answer, (Answer{true, R"(["t1"])"}));
  EXPECT_NE(entry.thread, std::this_thread::get_id());
}

// Task commands that wait (long polls, dialogs) must not hold back the other tasks.
TEST(Dispatcher, WaitingTasksDoNotHoldBackLaterTasks) {
  DispatchHarness h;
  std::promise<void> release;
  // One release has to free eight calls of the same body, hence a shared future: a plain one gives
  // up its result to a single get and cannot be copied into the lambda.
  std::shared_future<void> released = release.get_future().share();
  h.table.bind("remote_devices", [released](const AppHandle&) {
    released.wait_for(std::chrono::seconds(20));  // bounded, so a wrong mode fails instead of hanging
    return std::string("late");
  });
  h.table.bind("get_plan", [](const AppHandle&) { return std::string("plan"); });

  constexpr int kWaiting = 8;  // more than the cores of a small machine
  for (int i = 0; i < kWaiting; ++i) h.dispatcher.handle(h.make_call("remote_devices", testing::parse("{}")));
  h.dispatcher.handle(h.make_call("get_plan", testing::parse("{}")));
  // The first answer has to be the plan's, since the eight waiting bodies are still held by the
  // release.
  ASSERT_TRUE(h.answers.wait_for(1));
  EXPECT_EQ(h.answers.entries()[0].answer, (Answer{true, R"("plan")"}));
  release.set_value();
  ASSERT_TRUE(h.answers.wait_for(kWaiting + 1));
}

TEST(Dispatcher, ABodyThatThrowsIsAnsweredWithAnErrorAndLogged) {
  DispatchHarness h;
  h.manage_all();
  // The return type is spelled out because a lambda that only throws would be deduced as void.
  // player_pause is an inline row and get_stats a task row, so both ways of running a body are
  // covered.
  h.table.bind("player_pause", [](FakePlayer&) -> std::uint32_t { throw std::runtime_error("boom"); });
  h.table.bind("get_stats", [](const AppHandle&) -> std::uint32_t { throw std::out_of_range("far"); });
  log::Capture capture;

  EXPECT_EQ(h.call("player_pause"), (Answer{false, "command player_pause failed: boom"}));
  EXPECT_EQ(h.call("get_stats"), (Answer{false, "command get_stats failed: far"}));
  // The log is read as soon as the second answer is in, so this relies on a failure being logged
  // before it is answered.
  const auto records = capture.of("app_lib::dispatch");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_NE(records[0].message.find("player_pause"), std::string::npos);
  EXPECT_EQ(h.answers.count(), 2u) << "exactly one answer per call";
}

TEST(Dispatcher, FailuresAreAnsweredAsTheirTexts) {
  DispatchHarness h;
  h.table.bind("get_server_url", [](const AppHandle&) -> AppResult<std::string> {
    return unexpected(AppError::shell("unknown path"));
  });
  h.table.bind("get_active_source", [](const AppHandle&) -> AppResult<std::string> {
    return unexpected(AppError::message("motore audio non raggiungibile"));
  });
  h.table.bind("open_external", [](const AppHandle&, const std::string&) -> Expected<std::string, std::string> {
    return unexpected(std::string("not a web address"));
  });
  // An empty optional is a success without a value and is answered with null, unlike the three
  // errors above.
  h.table.bind("get_profile_username", [](const AppHandle&) -> AppResult<std::optional<std::string>> {
    return std::optional<std::string>{};
  });
  EXPECT_EQ(h.call("get_server_url"), (Answer{false, AppError::shell("unknown path").display()}));
  EXPECT_EQ(h.call("get_active_source"), (Answer{false, "motore audio non raggiungibile"}));
  EXPECT_EQ(h.call("open_external", R"({"url":"file:///"})"), (Answer{false, "not a web address"}));
  EXPECT_EQ(h.call("get_profile_username"), (Answer{true, "null"}));
}

TEST(Dispatcher, AnUnknownNameIsLeftToTheCallerUntouched) {
  DispatchHarness h;
  // The name differs from player_play in case alone. The call is declared after h, so when it goes
  // out of scope unanswered its responder still has a live recorder to answer into.
  Call call = h.make_call("Player_Play", testing::parse("{}"));
  EXPECT_FALSE(h.dispatcher.dispatch_command(call));
  EXPECT_EQ(call.name, "Player_Play");
  EXPECT_FALSE(call.responder.answered()) << "the shell answers it";
  EXPECT_EQ(h.answers.count(), 0u);
}

// A task the runtime drops (shutdown before it ran) still answers its call.
TEST(Dispatcher, ATaskDroppedBeforeItRanIsStillAnswered) {
  // Built by hand instead of with the harness, because the runtime has to be destroyed in the
  // middle of the test. The recorder comes first so that it outlives the responders that answer
  // into it.
  testing::AnswerRecorder answers;
  CommandTable table = CommandTable::standard();
  StateRegistry states;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Held through a shared pointer because values captured by copy are const in a lambda's body,
  // where set_value could not be called on the promise itself.
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> running = started->get_future();
  table.bind("get_plan", [released, started](const AppHandle&) {
    started->set_value();
    released.wait_for(std::chrono::seconds(20));  // bounded, so a wrong mode fails instead of hanging
    return 1u;
  });
  table.bind("get_stats", [](const AppHandle&) { return 2u; });
  auto runtime = std::make_unique<Runtime>(Runtime::Options{1, 1, std::chrono::milliseconds(10'000)});
  Dispatcher dispatcher(table, states, *runtime);
  dispatcher.handle(Call{"get_plan", json::Value(json::Value::Object{}), AppHandle(nullptr), answers.responder("get_plan")});
  dispatcher.handle(Call{"get_stats", json::Value(json::Value::Object{}), AppHandle(nullptr), answers.responder("get_stats")});

  // The one worker must be inside get_plan, so that only get_stats is still queued.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Destroying the runtime waits for the running get_plan, which waits for the release further
  // down, so the reset needs a thread of its own.
  std::thread stopper([&] { runtime.reset(); });
  ASSERT_TRUE(answers.wait_for(1)) << "the queued task is dropped at shutdown and answers";
  EXPECT_EQ(answers.entries()[0].answer, (Answer{false, "command get_stats ended without an answer"}));
  // Lets get_plan return; its answer comes second, after that of the dropped get_stats.
  release.set_value();
  stopper.join();
  ASSERT_EQ(answers.count(), 2u);
  EXPECT_EQ(answers.entries()[1].answer, (Answer{true, "1"}));
}

}  // namespace
}  // namespace orvalin
