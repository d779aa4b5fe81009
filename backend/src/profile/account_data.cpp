/*
 * Turns rows of kAccountQueries into server requests. run_account_query applies the row's session
 * rule, then sends the call and returns either the reply's JSON or true for a change. set_favorite
 * passes through the same function with its own method and path.
 */
#include "profile/account_data.hpp"

#include <stdexcept>

#include "core/settings_store.hpp"
#include "net/profile_session.hpp"

namespace orvalin {

namespace {

// Null for a reader, false for a changer: what the page reads as "the account is not in use".
json::Value device_answer(const AccountQuery& query) {
  return query.reads_reply ? json::Value() : json::Value(false);
}

}  // namespace

// The reference points into a constant table that lasts as long as the program, so callers may
// keep it.
const AccountQuery& account_query(std::string_view command) {
  for (const AccountQuery& q : kAccountQueries) {
    if (q.command == command) return q;
  }
  throw std::logic_error("no account query named " + std::string(command));
}

AppResult<json::Value> run_account_query(const DataDirs& dirs, const AccountQuery& query, std::string_view method,
                                         std::string_view path) {
  auto loaded = load_settings(dirs);
  if (!loaded) return unexpected(std::move(loaded.error()));
  const Settings& settings = *loaded;

  if (query.rule == SessionRule::ProfileRequired && settings.active_source != "profile") {
    return device_answer(query);
  }
  auto session = profile_session(settings);
  if (!session) {
    // For ProfileRequired the source is already known to be "profile" here, so a missing session
    // is a refusal. The other rule never looked at the source and gives its quiet answer.
    if (query.rule == SessionRule::ProfileRequired) return unexpected(AppError::message(kNotSignedIn));
    return device_answer(query);
  }

  ServerCall call = session->call(std::string(method), path, *query.call);
  // Set before status_only or json_value, which finish the call and produce its result.
  if (query.max_required_on_402) call.max_required_on_402();
  if (!query.reads_reply) {
    auto done = call.status_only();
    if (!done) return unexpected(std::move(done.error()));
    return json::Value(true);
  }
  return call.json_value();
}

AppResult<json::Value> run_account_query(const DataDirs& dirs, const AccountQuery& query) {
  return run_account_query(dirs, query, query.method, query.path);
}

AppResult<json::Value> set_favorite(const DataDirs& dirs, const std::string& track_id, bool on) {
  const AccountQuery& query = account_query("set_favorite");
  // One segment whatever the id holds: a "/" or "?" cannot reach another route.
  const std::string path = std::string(query.path) + path_segment(track_id);
  return run_account_query(dirs, query, on ? "PUT" : "DELETE", path);
}

void bind_account_commands(CommandTable& table) {
  for (const AccountQuery& query : kAccountQueries) {
    // Skipped because it takes arguments, which the shared handler does not accept; it is bound by
    // itself below.
    if (query.command == "set_favorite") continue;
    // The captured reference names the table's row, not a loop copy, so it stays valid after the
    // loop ends.
    table.bind(query.command, [&query](const AppHandle&) { return run_account_query(system_data_dirs(), query); });
  }
  table.bind("set_favorite", [](const AppHandle&, const std::string& track_id, bool on) {
    return set_favorite(system_data_dirs(), track_id, on);
  });
}

}  // namespace orvalin
