#pragma once
// Reading a command's page arguments out of the payload, and the shell's rejection texts.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/dispatch/call.hpp"
#include "model/expected.hpp"
#include "model/json/json.hpp"

namespace orvalin {

namespace reject {
std::string command_not_found(std::string_view name);
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);
std::string state_not_managed(std::string_view key, std::string_view command);
}  // namespace reject

// The member `key` of the argument object; none when absent or when the payload is no object.
const json::Value* find_member(const json::Value& payload, std::string_view key);

// The argument `key` of `command` read as V, or the full "invalid args" rejection text.
// std::optional<json::Value> is the one optional type: absent or null gives no value.
template <class V>
Expected<V, std::string> read_argument(const Payload& payload, std::string_view command, std::string_view key) {
  constexpr bool optional = std::is_same_v<V, std::optional<json::Value>>;
  const json::Value* object = std::get_if<json::Value>(&payload);
  if (!object) return unexpected(reject::invalid_args(key, command, reject::bytes_payload(command, key)));
  const json::Value* member = find_member(*object, key);
  if (!member) {
    if constexpr (optional) return V{};
    else return unexpected(reject::invalid_args(key, command, reject::missing_key(command, key)));
  }
  auto value = json::from_value<V>(*member);
  if (!value) return unexpected(reject::invalid_args(key, command, value.error().to_string()));
  return std::move(*value);
}

}  // namespace orvalin
