#include "session.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "core/dispatch/arguments.hpp"
#include "model/json/json.hpp"

namespace orvalin::cli {

namespace {

void skip(std::string_view why) {
  std::string line = "marnovik-cli: riga ignorata: ";
  line.append(why).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void Session::answer(const std::string& id_json, const Answer& a) {
  std::string line = "{\"id\":" + id_json;
  if (a.ok) {
    line += ",\"ok\":" + a.text + "}";
  } else {
    line += ",\"err\":" + json::write_compact(a.text) + "}";
  }
  out_.write_line(std::move(line));
}

void Session::handle_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  auto parsed = json::parse_text(line);
  if (!parsed) return skip(parsed.error().to_string());
  json::Value& message = *parsed;
  if (!message.is_object()) return skip("non è un oggetto JSON");

  if (const json::Value* dialog = message.find("dialog")) {
    auto paths = json::from_value<std::vector<std::string>>(*dialog);
    if (!paths) return skip("dialog: " + paths.error().to_string());
    dialogs_.queue(std::move(*paths));
    return;
  }

  const json::Value* cmd = message.find("cmd");
  if (!cmd || !cmd->is_string()) return skip("manca \"cmd\"");
  const json::Value* id = message.find("id");
  const std::string id_json = id ? json::write_compact(*id) : "null";
  const json::Value* args = message.find("args");
  Payload payload = args ? *args : json::Value(json::Value::Object{});
  const std::string name = cmd->as_string();

  ++*pending_;
  // The session lives until no answer is pending, the loop until the runtime's threads ended:
  // after the count drops, only the captured pointers are used.
  auto reply = [this, id_json, pending = pending_, loop = &loop_](Answer a) {
    answer(id_json, a);
    --*pending;
    loop->wake();
  };
  if (!app_.dispatch(handle_, name, std::move(payload), reply)) reply(Answer{false, reject::command_not_found(name)});
}

}  // namespace orvalin::cli
