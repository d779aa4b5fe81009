/*
 * Passes one answer to a sink and empties the sink as it does so, which makes an empty sink the
 * mark of a finished call. Destruction and move assignment answer with an error if a sink is still
 * held.
 */
#include "core/dispatch/responder.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "core/log.hpp"

namespace orvalin {

std::string unanswered_text(std::string_view command) {
  return fmt::format("command {} ended without an answer", command);
}

Responder::Responder(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}

// A moved-from std::function has an unspecified value, so the source is emptied explicitly;
// otherwise its destructor could answer too.
Responder::Responder(Responder&& other) noexcept
    : command_(std::move(other.command_)), sink_(std::exchange(other.sink_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) deliver({false, unanswered_text(command_)});
    command_ = std::move(other.command_);
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) deliver({false, unanswered_text(command_)});
}

void Responder::ok(std::string result_json) noexcept { deliver({true, std::move(result_json)}); }

void Responder::err(std::string text) noexcept { deliver({false, std::move(text)}); }

void Responder::deliver(Answer answer) noexcept {
  if (!sink_) return;
  // Emptied before the call, so a sink that reaches back into this responder finds it already
  // answered.
  Sink sink = std::exchange(sink_, nullptr);
  try {
    sink(std::move(answer));
  } catch (const std::exception& e) {
    log::error("app_lib::dispatch", fmt::format("risposta al comando {} non consegnata: {}", command_, e.what()));
  } catch (...) {
    log::error("app_lib::dispatch", fmt::format("risposta al comando {} non consegnata", command_));
  }
}

}  // namespace orvalin
