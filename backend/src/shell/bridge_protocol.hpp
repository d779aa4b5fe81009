#pragma once
// The text forms the bridge exchanges with the injected shim: the call message, the reply
// envelope and the event delivery. No GTK here, so the forms are tested on their own.
#include <string>
#include <string_view>

#include "model/expected.hpp"
#include "model/json/value.hpp"

namespace orvalin {

// One page call: the command name and its argument value, as the page gave them.
struct CommandCall {
  std::string name;
  json::Value payload;
};

// The shim posts `{"cmd":"name","args":<value>}` as a JSON text.
Expected<CommandCall, std::string> parse_call_message(std::string_view text);

// `result_json` is one compact JSON value.
std::string ok_envelope(std::string_view result_json);
std::string err_envelope(std::string_view text);

// The function body run in the page for each event; `event` and `payload` (JSON text) arrive
// as arguments, never as part of the script text.
inline constexpr std::string_view event_delivery_body =
    "return window.__orvHostDeliver ? window.__orvHostDeliver(event, payload) : false;";

// Our own page: the page origin, any path.
inline constexpr std::string_view page_origin = "orvalin://localhost";
inline constexpr std::string_view page_url = "orvalin://localhost/";
bool is_page_origin(std::string_view uri);

}  // namespace orvalin
