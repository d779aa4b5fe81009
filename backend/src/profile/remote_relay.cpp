/*
 * Sends the remote-control calls of a signed-in device to the server: heartbeat, device list,
 * command, output choice and goodbye. Each public function builds its JSON body, if it has one,
 * and describes its route in a RelayCall; relay then finds the session, sends the request and
 * shapes the answer. No state is kept between calls, and the session is looked up anew each time,
 * so a sign-out takes effect on the next call.
 */
#include "profile/remote_relay.hpp"

#include <string_view>
#include <utility>

#include "model/json/json.hpp"
#include "net/profile_session.hpp"

namespace orvalin {

// A heartbeat's reply brings the commands since the last one (a queue of a library's length at
// most); the devices are tens, each with the state it mirrors.
const ServerCallDecl kHeartbeatCall("remote_heartbeat",
                                    {std::size_t{4} << 20, 60'000, kNameText, std::chrono::seconds{kHeartbeatTimeLimit}});
const ServerCallDecl kDevicesCall("remote_devices", {std::size_t{1} << 20, 20'000, kNameText, std::chrono::seconds{30}});
const ServerCallDecl kCommandCall("remote_command", kStatusOnlyBudget);
const ServerCallDecl kSetOutputCall("remote_set_output", kStatusOnlyBudget);
const ServerCallDecl kByeCall("remote_bye", kStatusOnlyBudget);

namespace {

// What sets the five calls apart; everything else is the one server-call convention.
struct RelayCall {
  // Points at one of the namespace-level declarations above, and the views below at string
  // literals, so a RelayCall owns nothing and can be a temporary.
  const ServerCallDecl* call;
  std::string_view method;
  std::string_view path;
  const char* without_session;  // the failure text, or null for a null answer
  bool max_required_on_402;
  bool reads_reply;  // hands the reply's JSON on; otherwise null, the body unread
  // When empty, relay sets no time limit of its own on the call; only the heartbeat passes one.
  std::optional<std::chrono::milliseconds> limit;
};

// Keeps the member in the body with a null value when the caller gave none, instead of leaving it
// out.
json::Value member_or_null(const std::optional<json::Value>& v) { return v ? *v : json::Value(); }

// The body is sent only when present: remote_devices passes none, so its GET goes out without one.
AppResult<json::Value> relay(const DataDirs& dirs, const RelayCall& route, std::optional<json::Value> body) {
  auto session = profile_session(dirs);
  if (!session) return unexpected(std::move(session.error()));
  // The outer result was the settings lookup failing; this is the inner one, nobody signed in. A
  // heartbeat then answers null without a request, while remote_command fails with
  // kRemoteNeedsAccount.
  if (!*session) {
    if (route.without_session) return unexpected(AppError::message(route.without_session));
    return json::Value();
  }
  ServerCall call = (*session)->call(std::string(route.method), route.path, *route.call);
  if (route.limit) call.time_limit(*route.limit);
  if (body) call.json_text(json::write_compact(*body));
  if (route.max_required_on_402) call.max_required_on_402();
  // The request goes out by one of two ways: json_value for the calls whose reply matters,
  // status_only for the rest, where success becomes null.
  if (route.reads_reply) return call.json_value();
  auto done = call.status_only();
  if (!done) return unexpected(std::move(done.error()));
  return json::Value();
}

json::Value device_body(const std::string& device_id) { return json::Value::Object{{"deviceId", device_id}}; }

}  // namespace

AppResult<json::Value> remote_heartbeat(const DataDirs& dirs, const std::string& device_id, const std::string& name,
                                        const std::string& platform, const std::optional<json::Value>& state,
                                        bool wait, std::chrono::milliseconds limit) {
  json::Value body = json::Value::Object{
      {"deviceId", device_id}, {"name", name}, {"platform", platform}, {"state", member_or_null(state)}, {"wait", wait}};
  // The route's members are given by position: after the no-session text come max_required_on_402
  // and then reads_reply. Swapping the two flags still compiles, but would drop the commands the
  // reply brings.
  return relay(dirs, {&kHeartbeatCall, "POST", "/api/remote/heartbeat", nullptr, false, true, limit}, std::move(body));
}

AppResult<json::Value> remote_devices(const DataDirs& dirs) {
  return relay(dirs, {&kDevicesCall, "GET", "/api/remote/devices", nullptr, false, true, std::nullopt}, std::nullopt);
}

AppResult<json::Value> remote_command(const DataDirs& dirs, const std::string& device_id, const std::string& action,
                                      const std::optional<json::Value>& value) {
  json::Value body = json::Value::Object{{"deviceId", device_id}, {"action", action}, {"value", member_or_null(value)}};
  // The reply is not read, so a null answer says only that the server accepted the command,
  // nothing about the target device having carried it out.
  return relay(dirs, {&kCommandCall, "POST", "/api/remote/command", kRemoteNeedsAccount, true, false, std::nullopt}, std::move(body));
}

AppResult<json::Value> remote_set_output(const DataDirs& dirs, const std::string& device_id) {
  return relay(dirs, {&kSetOutputCall, "POST", "/api/remote/output", kOutputNeedsAccount, true, false, std::nullopt},
               device_body(device_id));
}

AppResult<json::Value> remote_bye(const DataDirs& dirs, const std::string& device_id) {
  // No text for a missing session: saying goodbye while signed out succeeds with null and sends
  // nothing.
  return relay(dirs, {&kByeCall, "POST", "/api/remote/bye", nullptr, true, false, std::nullopt}, device_body(device_id));
}

void bind_remote_commands(CommandTable& table) {
  table.bind("remote_heartbeat",
             [](const AppHandle&, const std::string& device_id, const std::string& name, const std::string& platform,
                const std::optional<json::Value>& state, bool wait) {
               // The command takes no time limit from its caller; the one declared with
               // remote_heartbeat applies.
               return remote_heartbeat(system_data_dirs(), device_id, name, platform, state, wait);
             });
  table.bind("remote_devices", [](const AppHandle&) { return remote_devices(system_data_dirs()); });
  table.bind("remote_command", [](const AppHandle&, const std::string& device_id, const std::string& action,
                                  const std::optional<json::Value>& value) {
    return remote_command(system_data_dirs(), device_id, action, value);
  });
  table.bind("remote_set_output", [](const AppHandle&, const std::string& device_id) {
    return remote_set_output(system_data_dirs(), device_id);
  });
  table.bind("remote_bye",
             [](const AppHandle&, const std::string& device_id) { return remote_bye(system_data_dirs(), device_id); });
}

}  // namespace orvalin
