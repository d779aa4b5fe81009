/*
 * Parses input lines as JSON objects and either queues dialog paths or dispatches a command, with
 * answers written as single JSON lines. A command's reply closure shares ownership of a
 * PendingCall, so the answer can come from another thread after handle_line has returned. The
 * shared counter rises before dispatch and falls once the answer has been written or has failed to
 * write, which is what idle() reads. Lines refused before dispatch, and dialog lines, are finished
 * on the spot and leave the counter alone.
 */
#include "session.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "call_id.hpp"
#include "core/dispatch/arguments.hpp"
#include "core/log.hpp"
#include "line_reader.hpp"
#include "model/json/json.hpp"
#ifdef ORVALIN_TEST_HOOKS
#include "test_calls.hpp"
#endif

namespace orvalin::cli {

namespace {

void skip(std::string_view why) {
  std::string line = "marnovik-cli: riga ignorata: ";
  line.append(why).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// One call from its line to its answer, which it gives exactly once: through its reply, or,
// when every copy of the reply has gone unanswered (a dispatch that threw before it took the
// reply), when it goes itself. Either way the pending count drops then and the loop wakes.
class PendingCall {
 public:
  PendingCall(std::shared_ptr<LineWriter> out, std::shared_ptr<MainLoop> loop,
              std::shared_ptr<std::atomic<std::size_t>> pending, std::string id_json, std::string command)
      : out_(std::move(out)),
        loop_(std::move(loop)),
        pending_(std::move(pending)),
        id_json_(std::move(id_json)),
        command_(std::move(command)) {
    // Counted at construction, before dispatch can run anything, so idle() cannot report true
    // while the call is under way.
    ++*pending_;
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() { answer(Answer{false, unanswered_text(command_)}); }

  void answer(const Answer& a) noexcept {
    // The exchange lets the first answer win even if two threads race; later ones, the
    // destructor's included, neither write nor decrement.
    if (answered_.exchange(true)) return;
    try {
      out_->write_line(answer_line(id_json_, a));
    } catch (const std::exception& e) {
      log::error("app_lib::cli", std::string("risposta non scritta: ") + e.what());
    } catch (...) {
      log::error("app_lib::cli", "risposta non scritta");
    }
    // Reached after a failed write too, or idle() would stay false. The count drops before the
    // wake so the woken loop sees the new value.
    --*pending_;
    loop_->wake();
  }

 private:
  std::shared_ptr<LineWriter> out_;
  std::shared_ptr<MainLoop> loop_;
  std::shared_ptr<std::atomic<std::size_t>> pending_;
  std::string id_json_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

}  // namespace

std::string answer_line(std::string_view id_json, const Answer& a) {
  std::string line = "{\"id\":";
  line += id_json;
  if (a.ok) {
    // Success text goes in raw and must already be JSON, while error text is quoted: with id 7,
    // null gives {"id":7,"ok":null} and no gives {"id":7,"err":"no"}.
    line += ",\"ok\":" + a.text + "}";
  } else {
    line += ",\"err\":" + json::write_compact(a.text) + "}";
  }
  return line;
}

void Session::refuse(const std::optional<std::string>& id_json, const std::string& why) {
  if (!id_json) return skip(why);
  out_->write_line(answer_line(*id_json, Answer{false, "riga rifiutata: " + why}));
}

void Session::refuse_long_line(const std::optional<std::string>& id_json) {
  refuse(id_json, "più lunga di " + std::to_string(line_cap / (1024 * 1024)) + " MiB");
}

void Session::handle_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  auto parsed = json::parse_text(line);
  // No parsed tree exists here, so the id is sought in the raw text.
  if (!parsed) return refuse(find_call_id(line), parsed.error().to_string());
  json::Value& message = *parsed;
  if (!message.is_object()) return skip("non è un oggetto JSON");

  const json::Value* id = message.find("id");
  // Kept as JSON text, so a string id comes back quoted and a number bare.
  const std::optional<std::string> id_json = id ? std::optional(json::write_compact(*id)) : std::nullopt;
  const json::Value* dialog = message.find("dialog");
  const json::Value* cmd = message.find("cmd");
  if (dialog && cmd) return refuse(id_json, "\"dialog\" e \"cmd\" nella stessa riga");

  if (dialog) {
    auto paths = json::from_value<std::vector<std::string>>(*dialog);
    if (!paths) return refuse(id_json, "dialog: " + paths.error().to_string());
    dialogs_.queue(std::move(*paths));
    if (id_json) out_->write_line(answer_line(*id_json, Answer{true, "null"}));
    return;
  }

  if (!cmd) return refuse(id_json, "manca \"cmd\"");
  if (!cmd->is_string()) return refuse(id_json, "\"cmd\" non è un testo");
  const json::Value* args = message.find("args");
  Payload payload = args ? *args : json::Value(json::Value::Object{});
  // A command without an id still runs; its answer carries a null id.
  dispatch(id_json.value_or("null"), cmd->as_string(), std::move(payload));
}

void Session::dispatch(std::string id_json, std::string name, Payload payload) {
  // Copies of the reply share one PendingCall. The name is copied, not moved, because the lookups
  // below still need it.
  Responder::Sink reply = [call = std::make_shared<PendingCall>(out_, loop_, pending_, std::move(id_json), name)](
                              Answer a) { call->answer(a); };
#ifdef ORVALIN_TEST_HOOKS
  if (handle_test_call(name, payload, reply)) return;
#endif
  if (!app_.dispatch(handle_, name, std::move(payload), reply)) reply(Answer{false, reject::command_not_found(name)});
}

}  // namespace orvalin::cli
