// 1,000 short server calls through the dispatcher while 200 calls hang on a server that never
// answers, against the same 1,000 calls alone: hung calls must cost the others next to nothing.
#include <stdlib.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench_size.hpp"
#include "app/application.hpp"
#include "fake_music_server.hpp"
#include "model/json/json.hpp"
#include "paired_timing.hpp"
#include "silent_server.hpp"
#include "stand_ins.hpp"
#include "temp_dir.hpp"

namespace {

using namespace orvalin;

// Times get_stats through one Application in two series of rounds, first with nothing else
// running, then while check_update calls wait on the silent server, and compares the medians. Both
// kinds of call go through the same dispatch helper, which turns the reply callback into a future.
// The order in main matters: a warm-up pass, the rounds alone, the hung calls confirmed as
// accepted, the rounds beside them, then the silent server stopped so the hung futures can be
// collected.
const int kCalls = orvalin::bench::size(1000, 50);
const int kHung = orvalin::bench::size(200, 20);
const int kRounds = orvalin::bench::size(7, 1);
// As the page does: a few calls out at once.
constexpr int kInFlight = 4;

// The promise is held by shared_ptr so that the reply lambda can be copied and outlives this
// function. The bool from app.dispatch is dropped, so the name must be a known command: for an
// unknown one no answer is sent and no value reaches the future.
std::future<Answer> dispatch(Application& app, const std::string& name) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  app.dispatch(AppHandle(nullptr), name, json::Value(json::Value::Object{}),
               [promise](Answer a) { promise->set_value(std::move(a)); });
  return answer;
}

double short_calls(Application& app) {
  return bench::seconds([&] {
    std::vector<std::future<Answer>> out;
    for (int i = 0; i < kCalls; ++i) {
      out.push_back(dispatch(app, "get_stats"));
      // Calls go out in batches, not a sliding window: the next four start only when the slowest
      // of these four has answered. With 50 calls that makes 12 full batches, and the last 2 are
      // collected after the loop.
      if (out.size() == kInFlight) {
        for (auto& call : out) {
          const Answer a = call.get();
          if (!a.ok) std::fprintf(stderr, "get_stats failed: %s\n", a.text.c_str());
        }
        out.clear();
      }
    }
    for (auto& call : out) call.get();
  });
}

}  // namespace

int main() {
  testing::TempDir home;
  testing::FakeMusicServer server;
  server.route("GET", "/api/me/stats", testing::ScriptedReply::json(R"({"totalListens":1234,"distinctTracks":56})"));
  testing::SilentServer silent;
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  ::setenv("ORVALIN_TEST_HOOKS", "1", 1);
  ::setenv("ORVALIN_TEST_RELEASE_URL", silent.base_url().c_str(), 1);
  bench::sign_in_settings(home.path(), server.base_url());

  Application app(Platform{});
  short_calls(app);  // warm: the client is built and its connections open
  std::vector<double> alone, beside;
  for (int round = 0; round < kRounds; ++round) alone.push_back(short_calls(app));
  std::vector<std::future<Answer>> hung;
  for (int i = 0; i < kHung; ++i) hung.push_back(dispatch(app, "check_update"));
  // The second series must not start before the server holds the hung calls, or its first rounds
  // would run with fewer of them.
  if (!silent.wait_for_accepted(kHung)) std::fprintf(stderr, "only %zu calls hang\n", silent.accepted());
  for (int round = 0; round < kRounds; ++round) beside.push_back(short_calls(app));
  // A zero wait only polls. It must come before silent.stop(), and it looks at the last call
  // dispatched.
  const bool still_hung = hung.back().wait_for(std::chrono::seconds(0)) == std::future_status::timeout;

  const double a = bench::median(alone), b = bench::median(beside);
  std::printf("%d get_stats through the dispatcher, %d at a time (median of %d rounds):\n", kCalls, kInFlight, kRounds);
  std::printf("  alone                  %8.1f ms\n", a * 1e3);
  std::printf("  beside %d hung calls  %8.1f ms%s\n", kHung, b * 1e3, still_hung ? "" : " (the hung calls ended early)");
  std::printf("beside hung calls / alone: %.2fx (target at most 1.5x)\n", b / a);
  silent.stop();
  for (auto& call : hung) call.get();
  return 0;
}
