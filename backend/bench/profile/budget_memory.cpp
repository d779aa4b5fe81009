// Each server call against the worst reply its budget lets through (one string filling its byte
// cap, a flood of values at its value cap), with the peak memory the call adds against the
// reply's size, and the budget itself. A call the walk does not know fails the run.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "bench_size.hpp"
#include "core/token_vault.hpp"
#include "core_fakes.hpp"
#include "fake_music_server.hpp"
#include "net/call_budget.hpp"
#include "net/server_call.hpp"
#include "proc_status.hpp"
#include "server_call_walk.hpp"
#include "temp_dir.hpp"

namespace {

using namespace orvalin;
using bench::reset_peak;
using bench::status_kb;

// The peak growth of this process while `run` runs, in bytes; what earlier runs freed goes back
// to the system first, or a later run would grow into it unseen.
long peak_growth(const std::function<void()>& run) {
  malloc_trim(0);
  const long rss_before = status_kb(getpid(), "VmRSS");
  const long hwm_before = reset_peak() ? status_kb(getpid(), "VmHWM") : rss_before;
  run();
  return (status_kb(getpid(), "VmHWM") - hwm_before) * 1024;
}

std::string seconds(const std::optional<std::chrono::milliseconds>& t) {
  return t ? std::to_string(t->count() / 1000) + " s" : "-";
}

}  // namespace

int main() {
  token_vault().use(std::make_shared<orvalin::testing::MemoryKeyStore>());
  orvalin::testing::FakeMusicServer server;
  server.limit_logged_bodies(0);
  const orvalin::testing::TempDir dir;
  orvalin::testing::CallEnv env(server.base_url(), dir.path());
  const auto& drivers = orvalin::testing::call_drivers();
  int failures = 0;

  std::printf("%-27s %9s %9s %7s %6s %6s %5s | %-14s %10s %10s %6s\n", "call", "bytes", "values", "text", "whole",
              "head", "floor", "worst reply", "reply B", "peak B", "ratio");
  for (const ServerCallDecl* call : server_calls()) {
    const std::string name(call->name());
    const CallBudget& b = call->budget();
    const auto found = drivers.find(name);
    if (found == drivers.end()) {
      std::printf("%s: no driver\n", name.c_str());
      ++failures;
      continue;
    }
    const orvalin::testing::CallDriver& d = found->second;
    struct Shape {
      const char* what;
      std::string body;
    };
    std::vector<Shape> shapes;
    const std::size_t wrapping = d.before.size() + d.after.size();
    // A stream's bound is its file on disk.
    if (b.max_bytes <= kMaxJsonReply) {
      shapes.push_back({"string at cap", d.with_text(bench::size(b.max_bytes, std::min<std::size_t>(b.max_bytes, 64 << 10)) - wrapping)});
    }
    if (b.max_values > 100) {
      shapes.push_back({"flood at cap", d.with_flood(bench::size(b.max_values, std::min<std::size_t>(b.max_values, 1000)) - 16)});
    }
    const std::string text = b.text.max_chars == json::TextLimit::kNone
                                 ? std::string("-")
                                 : std::to_string(b.text.max_chars) + (b.text.refuse_longer ? "!" : "");
    const std::string head = b.head_wait ? seconds(b.head_wait) : "-";
    bool first = true;
    for (Shape& shape : shapes) {
      orvalin::testing::ScriptedReply reply;
      const std::size_t reply_bytes = shape.body.size();
      reply.large_body = std::make_shared<const std::string>(std::move(shape.body));
      d.serve(server, reply);
      orvalin::testing::Outcome got;
      const long peak = peak_growth([&] { got = d.run(env); });
      std::printf("%-27s %9s %9s %7s %6s %6s %5s | %-14s %10zu %10ld %6.2f %s\n", first ? name.c_str() : "",
                  first ? std::to_string(b.max_bytes).c_str() : "", first ? std::to_string(b.max_values).c_str() : "",
                  first ? text.c_str() : "", first ? seconds(b.whole).c_str() : "", first ? head.c_str() : "",
                  first ? std::to_string(b.floor_bytes).c_str() : "", shape.what, reply_bytes, peak,
                  static_cast<double>(peak) / static_cast<double>(reply_bytes), got.ok ? "taken" : "refused");
      first = false;
    }
    if (shapes.empty()) {
      std::printf("%-27s %9zu %9zu %7s %6s %6s %5llu | (a stream: its file is bounded on disk)\n", name.c_str(),
                  b.max_bytes, b.max_values, text.c_str(), seconds(b.whole).c_str(), head.c_str(),
                  static_cast<unsigned long long>(b.floor_bytes));
    }
  }
  token_vault().use(nullptr);
  return failures ? 1 : 0;
}
