#include "shell/bridge_protocol.hpp"

#include "model/json/json.hpp"

namespace orvalin {

Expected<CommandCall, std::string> parse_call_message(std::string_view text) {
  auto parsed = json::parse_text(text);
  if (!parsed) return unexpected("shell error: invalid bridge message: " + parsed.error().to_string());
  if (!parsed->is_object()) return unexpected(std::string("shell error: invalid bridge message: not an object"));
  const json::Value* cmd = parsed->find("cmd");
  if (!cmd || !cmd->is_string()) {
    return unexpected(std::string("shell error: invalid bridge message: no command name"));
  }
  CommandCall call{cmd->as_string(), json::Value(json::Value::Object{})};
  if (const json::Value* args = parsed->find("args")) call.payload = *args;
  return call;
}

std::string ok_envelope(std::string_view result_json) {
  std::string out;
  out.reserve(result_json.size() + 7);
  out += "{\"ok\":";
  out += result_json.empty() ? std::string_view("null") : result_json;
  out += '}';
  return out;
}

std::string err_envelope(std::string_view text) {
  return "{\"err\":" + json::write_compact(std::string(text)) + "}";
}

bool is_page_origin(std::string_view uri) {
  if (uri.substr(0, page_origin.size()) != page_origin) return false;
  const std::string_view rest = uri.substr(page_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace orvalin
