// Short server calls through our client against the fake server, next to a raw libcurl loop
// that reuses one easy handle and to a new connection per call; then 20 concurrent calls with
// and without a long poll held open.
#include <curl/curl.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench_size.hpp"
#include "fake_music_server.hpp"
#include "paired_timing.hpp"
#include "plain_call.hpp"
#include "net/profile_session.hpp"

namespace {

using namespace orvalin;
using orvalin::testing::kPlainCall;
using Clock = std::chrono::steady_clock;
using bench::median;

// Compares our ProfileSession with two plain libcurl loops on the same route, then measures how a
// burst of parallel calls fares beside a held long poll. The three sequential variants run in turn
// within a round, so a slow spell of the machine touches them alike, and medians are compared. The
// burst part runs its rounds alone first, then starts the poll, confirms that the server holds it,
// and repeats the rounds.
const int kCalls = orvalin::bench::size(1000, 50);
const int kRounds = orvalin::bench::size(7, 1);
constexpr int kConcurrent = 20;
constexpr const char* kToken = "bench-token";

// libcurl hands over the body in pieces of size * n bytes, so they are appended. Returning any
// other count makes libcurl abort the transfer with a write error.
std::size_t append(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// libcurl keeps the headers and body pointers without copying what they point to, so both must
// outlive the transfers on this handle. The URL string is copied.
void set_raw_options(CURL* e, const std::string& url, curl_slist* headers, std::string* body) {
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &append);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, body);
}

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// `kConcurrent` calls released at once; the time until the last one is answered.
double concurrent_calls(const ProfileSession& session) {
  // One place more than the calls, for the calling thread: no call can start until that thread
  // arrives too.
  std::barrier start(kConcurrent + 1);
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < kConcurrent; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      auto r = session.call("GET", "/api/me/stats", kPlainCall).json_value();
      if (!r) std::fprintf(stderr, "%s\n", r.error().display().c_str());
      return static_cast<bool>(r);
    }));
  }
  // Read before arriving, so no call can begin ahead of the clock. Time spent waiting for threads
  // that have not reached the barrier is counted as well.
  const auto released = Clock::now();
  start.arrive_and_wait();
  bool all = true;
  // get() stands on the left so that it runs even after a failure. With the operands swapped, one
  // failed call would skip the remaining waits and the time would be taken too early.
  for (auto& c : calls) all = c.get() && all;
  if (!all) std::fprintf(stderr, "a concurrent call failed\n");
  return std::chrono::duration<double>(Clock::now() - released).count();
}

}  // namespace

int main() {
  testing::FakeMusicServer server;
  server.route("GET", "/api/me/stats", testing::ScriptedReply::json(R"({"ascolti":1234,"brani":56})"));
  testing::ScriptedReply poll = testing::ScriptedReply::json(R"({"actions":[]})");
  poll.hold = true;
  server.route("POST", "/api/remote/heartbeat", poll);
  const ProfileSession session{server.base_url(), kToken};
  const std::string url = server.base_url() + "/api/me/stats";

  curl_slist* headers = curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + kToken).c_str());
  // An easy handle keeps its connection between transfers, which is what lets the raw loop reuse
  // one.
  CURL* reused = curl_easy_init();

  const auto ours = [&] {
    for (int i = 0; i < kCalls; ++i) {
      auto r = session.call("GET", "/api/me/stats", kPlainCall).json_value();
      if (!r) std::fprintf(stderr, "our call failed: %s\n", r.error().display().c_str());
    }
  };
  const auto raw = [&] {
    std::string body;
    // Set again in each run because body is local to the run: the handle would otherwise still
    // point at the string of the previous one.
    set_raw_options(reused, url, headers, &body);
    for (int i = 0; i < kCalls; ++i) {
      // The callback only appends, so without this the replies of the whole loop would pile up in
      // one string.
      body.clear();
      if (curl_easy_perform(reused) != CURLE_OK) std::fprintf(stderr, "raw call failed\n");
    }
  };
  const auto fresh = [&] {
    for (int i = 0; i < kCalls; ++i) {
      std::string body;
      CURL* e = curl_easy_init();
      set_raw_options(e, url, headers, &body);
      if (curl_easy_perform(e) != CURLE_OK) std::fprintf(stderr, "new-connection call failed\n");
      // Cleaning up the handle closes the connection it kept, so the next call has to connect
      // again.
      curl_easy_cleanup(e);
    }
  };

  ours();  // warm: the client is built and its connection open
  raw();
  std::vector<double> t_ours, t_raw, t_fresh;
  for (int round = 0; round < kRounds; ++round) {
    t_ours.push_back(seconds_of(ours));
    t_raw.push_back(seconds_of(raw));
    t_fresh.push_back(seconds_of(fresh));
  }
  const double o = median(t_ours), r = median(t_raw), f = median(t_fresh);
  std::printf("%d sequential short calls (median of %d rounds):\n", kCalls, kRounds);
  // The medians are in seconds: 0.2 s for 1000 calls prints as 200.0 ms and 200.0 us/call.
  std::printf("  our client            %8.1f ms  (%.1f us/call)\n", o * 1e3, o * 1e6 / kCalls);
  std::printf("  raw loop, one handle  %8.1f ms  (%.1f us/call)\n", r * 1e3, r * 1e6 / kCalls);
  std::printf("  new connection a call %8.1f ms  (%.1f us/call)\n", f * 1e3, f * 1e6 / kCalls);
  std::printf("our client / raw loop: %.2fx (target at most 1.3x)\n", o / r);
  std::printf("new connection a call / our client: %.2fx\n", f / o);

  std::vector<double> alone, beside_poll;
  concurrent_calls(session);  // warm: the connections for a burst are open
  for (int round = 0; round < kRounds; ++round) alone.push_back(concurrent_calls(session));
  // Runs on its own thread because the call blocks until the server lets the reply go.
  auto held = std::async(std::launch::async, [&] { return session.call("POST", "/api/remote/heartbeat", kPlainCall).json_value(); });
  if (!server.wait_for_held(1)) std::fprintf(stderr, "the long poll was not held\n");
  for (int round = 0; round < kRounds; ++round) beside_poll.push_back(concurrent_calls(session));
  // Checked before the release, since afterwards a finished poll would say nothing about whether
  // it lasted through the rounds.
  const bool still_held = held.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  // Must precede held.get(), which would otherwise wait for a reply that the server is still
  // holding.
  server.release_held();
  if (!held.get()) std::fprintf(stderr, "the long poll failed\n");
  const double a = median(alone), b = median(beside_poll);
  std::printf("%d concurrent short calls: alone %.2f ms, beside a held long poll %.2f ms%s\n", kConcurrent, a * 1e3,
              b * 1e3, still_held ? "" : " (the poll ended early)");
  std::printf("beside a long poll / alone: %.2fx (target at most 2x)\n", b / a);

  // The handle goes before the header list, because it still refers to that list.
  curl_easy_cleanup(reused);
  curl_slist_free_all(headers);
  return 0;
}
