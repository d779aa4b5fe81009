/*
 * Runs a table row's body for a call, on the calling thread or in a runtime task, and turns an
 * exception from the body into an error answer.
 */
#include "core/dispatch/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>

#include "core/log.hpp"

namespace orvalin {

namespace {

constexpr std::string_view kTarget = "app_lib::dispatch";

// A body is not meant to throw; if one does, the call is still answered.
void run_row(const CommandRow& row, Call& call, const StateRegistry& states) noexcept {
  Invocation inv{row.name, call.payload, call.app, states, call.responder};
  std::string failure;
  try {
    row.body(inv);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "eccezione sconosciuta";
  }
  log::error(kTarget, fmt::format("il comando {} è terminato con un'eccezione: {}", row.name, failure));
  // If the body had already answered before throwing, the responder ignores this second answer.
  call.responder.err(fmt::format("command {} failed: {}", row.name, failure));
}

}  // namespace

bool Dispatcher::dispatch_command(Call& call) {
  const CommandRow* row = table_.find(call.name);
  if (!row || !row->body) return false;
  if (row->mode == Mode::Inline) {
    run_row(*row, call, states_);
    return true;
  }
  // The task owns the moved call, so the payload and responder outlive this function; the row and
  // states are only borrowed.
  runtime_.spawn([row, &states = states_, call = std::move(call)]() mutable { run_row(*row, call, states); });
  return true;
}

void Dispatcher::handle(Call call) {
  if (!dispatch_command(call)) call.responder.err(reject::command_not_found(call.name));
}

}  // namespace orvalin
