#pragma once
// The signed-in account's own data on the music server: statistics, plan, storage usage,
// favourites and listening history. Each command is one request from one row of a table; the
// replies are handed on as the server's JSON, nothing is kept, cached or logged.
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "core/dispatch/command_table.hpp"
#include "model/json/value.hpp"
#include "net/server_call.hpp"

namespace orvalin {

// How a command decides that a profile is signed in.
enum class SessionRule {
  // Off the profile source the device answer (null); on it without a token "non hai effettuato
  // l'accesso al profilo".
  ProfileRequired,
  // profile_session, and without one the device answer (null or false).
  SessionOrNothing,
};

// Figures and a plan are a few KB; the statistics' lists are the few dozen entries the Home shows.
inline const ServerCallDecl kStatsCall("get_stats", {std::size_t{256} << 10, 10'000, kNameText, std::chrono::seconds{60}});
inline const ServerCallDecl kPlanCall("get_plan", {std::size_t{64} << 10, 2'000, kNameText, std::chrono::seconds{60}});
inline const ServerCallDecl kUsageCall("get_storage_usage",
                                       {std::size_t{64} << 10, 2'000, kNameText, std::chrono::seconds{60}});
// Lists that grow with the account: 50,000 tracks of a dozen fields.
inline const ServerCallDecl kFavoritesCall("get_favorites",
                                           {std::size_t{16} << 20, 600'000, kNameText, std::chrono::minutes{2}});
inline const ServerCallDecl kHistoryCall("get_listen_history",
                                         {std::size_t{16} << 20, 600'000, kNameText, std::chrono::minutes{2}});
inline const ServerCallDecl kSetFavoriteCall("set_favorite", kStatusOnlyBudget);
inline const ServerCallDecl kClearHistoryCall("clear_listen_history", kStatusOnlyBudget);

struct AccountQuery {
  std::string_view command;
  std::string_view method;
  std::string_view path;
  SessionRule rule;
  bool max_required_on_402;
  bool reads_reply;  // a reader hands the body on; a changer answers true and leaves it unread
  const ServerCallDecl* call;
};

inline constexpr AccountQuery kAccountQueries[] = {
    {"get_stats", "GET", "/api/me/stats", SessionRule::ProfileRequired, true, true, &kStatsCall},
    {"get_plan", "GET", "/api/me/plan", SessionRule::ProfileRequired, false, true, &kPlanCall},
    {"get_storage_usage", "GET", "/api/library/usage", SessionRule::ProfileRequired, false, true, &kUsageCall},
    {"get_favorites", "GET", "/api/me/favorites", SessionRule::SessionOrNothing, false, true, &kFavoritesCall},
    // PUT adds, DELETE (on the same path) removes; the track id follows the path.
    {"set_favorite", "PUT", "/api/me/favorites/", SessionRule::SessionOrNothing, true, false, &kSetFavoriteCall},
    {"get_listen_history", "GET", "/api/me/history", SessionRule::SessionOrNothing, true, true, &kHistoryCall},
    {"clear_listen_history", "DELETE", "/api/me/history", SessionRule::SessionOrNothing, true, false, &kClearHistoryCall},
};

// The row of `command`; a name outside the table is a programming error.
const AccountQuery& account_query(std::string_view command);

// One call of a row: `method` and `path` in place of the row's when given (set_favorite).
AppResult<json::Value> run_account_query(const DataDirs& dirs, const AccountQuery& query,
                                         std::string_view method, std::string_view path);
AppResult<json::Value> run_account_query(const DataDirs& dirs, const AccountQuery& query);

// PUT (on) or DELETE (off) of one favourite; the id travels as one path segment.
AppResult<json::Value> set_favorite(const DataDirs& dirs, const std::string& track_id, bool on);

// Binds the seven commands, on the user's data folders.
void bind_account_commands(CommandTable& table);

}  // namespace orvalin
