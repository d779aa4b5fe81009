/*
 * Answers one name from a detached thread after a delay, throws for another, and declines other
 * names so normal dispatch handles them.
 */
#include "test_calls.hpp"

#include "core/test_hooks_switch.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace orvalin::cli {

bool handle_test_call(const std::string& name, const Payload& payload, const Responder::Sink& reply) {
  if (!test_hooks_enabled()) return false;
  if (name == "__orv_test_throw") throw std::runtime_error("the test call's dispatch failed");
  if (name != "__orv_test_late") return false;
  const json::Value* args = std::get_if<json::Value>(&payload);
  const json::Value* ms = args && args->is_object() ? args->find("ms") : nullptr;
  const double wanted = ms && ms->is_number() ? ms->as_number() : 0.0;
  // Checked before the cast: 250 waits 250 ms, while -5, 60000 or NaN give no delay.
  const auto delay = std::chrono::milliseconds(wanted > 0.0 && wanted < 60'000.0 ? static_cast<long>(wanted) : 0);
  // Captures the reply by value, since the thread outlives the caller's reference.
  std::thread([reply, delay] {
    std::this_thread::sleep_for(delay);
    reply(Answer{true, "null"});
  }).detach();
  return true;
}

}  // namespace orvalin::cli
