/*
 * Keeps one process-wide list of declared server calls and one factor for their times. Each
 * ServerCallDecl adds its own address under the mutex, so it must live as long as the list is
 * used.
 */
#include "net/call_budget.hpp"

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace orvalin {

namespace {

struct Registry {
  std::mutex m;
  std::vector<const ServerCallDecl*> calls;
};

Registry& registry() {
  // Created on first use, so the order in which source files initialise does not matter, and never
  // deleted, so it outlasts static destruction.
  static Registry* r = new Registry;  // declarations list themselves during static start-up
  return *r;
}

std::atomic<double> g_time_scale{1.0};

}  // namespace

ServerCallDecl::ServerCallDecl(std::string_view name, CallBudget budget) : name_(name), budget_(budget) {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  r.calls.push_back(this);
}

std::span<const ServerCallDecl* const> server_calls() {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  // The span points into the vector itself and holds only until another declaration makes it grow.
  return r.calls;
}

void set_budget_time_scale(double scale) { g_time_scale.store(scale); }

std::chrono::milliseconds budget_time(std::chrono::milliseconds time) {
  // Rounds up so that a short time does not shrink to zero: 5 ms at scale 0.1 is 0.5, which
  // becomes 1 ms.
  const double scaled = std::ceil(static_cast<double>(time.count()) * g_time_scale.load());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(scaled));
}

}  // namespace orvalin
