/*
 * Formats the texts that reject a call and finds argument members by key. The missing-key and
 * bytes-payload texts serve as the reason inside invalid_args.
 */
#include "core/dispatch/arguments.hpp"

#include <fmt/format.h>

namespace orvalin {

namespace reject {

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

// For a missing "url" of "open_external" the result is: invalid args `url` for command
// `open_external`: command open_external missing required key url.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

// Takes the key first, unlike missing_key; both are string views, so swapped arguments still
// compile.
std::string state_not_managed(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must register the state at start-up before "
      "this command is used",
      key, command);
}

}  // namespace reject

const json::Value* find_member(const json::Value& payload, std::string_view key) {
  return payload.is_object() ? payload.find(key) : nullptr;
}

}  // namespace orvalin
