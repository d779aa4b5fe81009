/*
 * Builds a table that pairs each declared call name with the request that answers it, the reply
 * text to wrap and the command that triggers it. A caller picks a driver from call_drivers, shapes
 * a body with with_text or with_flood, registers it through serve, then invokes run with a CallEnv
 * whose settings file points the commands at the same server. Where a command sends other requests
 * too, their canned answers stay fixed, so the reply under test is the one thing that varies. The
 * table is built once and shared as const; what changes from run to run lives in the CallEnv.
 */
#include "server_call_walk.hpp"

#include <fstream>

#include "library/library_commands.hpp"
#include "lyrics/lrclib_lookup.hpp"
#include "net/call_budget.hpp"
#include "net/profile_session.hpp"
#include "playlists/playlist_commands.hpp"
#include "profile/account_data.hpp"
#include "profile/device_sign_in.hpp"
#include "profile/profile_commands.hpp"
#include "profile/remote_relay.hpp"
#include "profile/server_search.hpp"
#include "profile/track_transfer.hpp"
#include "profile/update_check.hpp"
#include "profile/uploads.hpp"

namespace orvalin::testing {

// Both parameters are moved from, so the body must read the members `base` and `dir` instead of
// `folder`. `dirs` and `upload_file` take their defaults from `dir`, which is declared before them
// and so is already set. The folder must exist beforehand: an ofstream creates no directories, and
// a failed open would go unnoticed here.
CallEnv::CallEnv(std::string base_url, std::filesystem::path folder) : base(std::move(base_url)), dir(std::move(folder)) {
  // `base` is pasted into the JSON unescaped, so it must hold no quote or backslash. The stream is
  // a temporary, which closes the file before the next statement.
  std::ofstream(dir / "settings.json") << R"({"active_source":"profile","server_url":")" + base + R"(","auth_token":"tok"})";
  std::ofstream(upload_file) << std::string(4096, 'm');
}

// The filler is plain `x`, which JSON never escapes, so the body is exactly before + chars + after
// bytes long. For profile_login, with_text(3) gives {"token":"xxx"}.
std::string CallDriver::with_text(std::size_t chars) const {
  std::string body = before;
  body.append(chars, 'x');
  return body + after;
}

// Works only where `before` ends inside an open JSON string and `after` starts by closing one. The
// added quote ends that string empty, and the member "b" opens a new one for `after` to close:
// get_stats with 3 values gives {"a":"","flood":[0,0,0],"b":""}. The first zero is part of the
// prefix, so asking for 0 values still writes one.
std::string CallDriver::with_flood(std::size_t values) const {
  std::string body = before + "\",\"flood\":[0";
  // Two bytes for each further ",0" and 7 for the piece that closes the array and opens "b", so
  // the loop appends without reallocating.
  body.reserve(body.size() + 2 * values + after.size() + 8);
  for (std::size_t i = 1; i < values; ++i) body += ",0";
  return body + "],\"b\":\"" + after;
}

void CallDriver::serve(FakeMusicServer& server, ScriptedReply reply) const {
  // The driver's type replaces whatever the caller set in `reply`; its other fields go out as
  // given.
  reply.content_type = content_type;
  for (const auto& [request, answer] : ahead) server.route(request.first, request.second, answer);
  server.route(method, target, std::move(reply));
}

namespace {

// Entries are filled by position: method, target, before, after, run, content_type, ahead. One
// that needs `ahead` must therefore spell out the content type as well. The keys must differ,
// since a map built from a list silently keeps one entry of a repeated key.
std::map<std::string, CallDriver> make_drivers() {
  // The inner lambda keeps only the pointer, so `command` has to outlive the table, as the string
  // literals passed below do. The query is looked up when the driver runs, not while the table is
  // built.
  const auto account = [](const char* command) {
    return [command](CallEnv& e) { return outcome(run_account_query(e.dirs, account_query(command))); };
  };
  // Each opening half stops just after a quote and each closing half begins with one, so the
  // inserted text lands inside a string value.
  const std::string value_before = R"({"a":")", value_after = R"("})";
  const std::string track_before = R"([{"id":"1","title":")";
  const std::string track_after = R"(","artist":"a","durationSecs":1,"cover":null}])";
  const std::string playlist_before = R"({"id":"p","title":")";
  const std::string playlist_after = R"(","description":"d","tracks":[]})";
  const std::string lyrics_before = R"({"plainLyrics":")", lyrics_after = R"(","syncedLyrics":null,"instrumental":false})";
  // Answers the exact lookup in the "lyrics search" entry, so that lookup_lrclib goes on to the
  // search whose reply is being tested.
  const ScriptedReply no_lyrics = ScriptedReply::status_only(404);
  // These values repeat the arguments given to lookup_lrclib below ("t", "a", 180); change them
  // together, or the routes no longer match its requests.
  const std::string lyrics_get = "/get?" + query_string({{"track_name", "t"}, {"artist_name", "a"}, {"duration", "180"}});
  const std::string lyrics_search = "/search?" + query_string({{"track_name", "t"}, {"artist_name", "a"}});
  // Lets sso_poll get past the poll and on to the verify request, which is the one the "sso_poll
  // verify" entry varies.
  const ScriptedReply approved = ScriptedReply::json(R"({"status":"approved","token":"tok2"})");
  return {
      {"library list", {"GET", "/api/library/tracks", track_before, track_after,
                        [](CallEnv& e) { return outcome(scan_library(e.dirs, e.runtime, e.library)); }}},
      {"library rescan", {"POST", "/api/library/rescan", value_before, value_after,
                          [](CallEnv& e) { return outcome(refresh_library(e.dirs, e.runtime, e.library)); }, "application/json",
                          {{{"GET", "/api/library/tracks"}, ScriptedReply::json("[]")}}}},
      {"get_stats", {"GET", "/api/me/stats", value_before, value_after, account("get_stats")}},
      {"get_plan", {"GET", "/api/me/plan", value_before, value_after, account("get_plan")}},
      {"get_storage_usage", {"GET", "/api/library/usage", value_before, value_after, account("get_storage_usage")}},
      {"get_favorites", {"GET", "/api/me/favorites", value_before, value_after, account("get_favorites")}},
      {"get_listen_history", {"GET", "/api/me/history", value_before, value_after, account("get_listen_history")}},
      {"set_favorite", {"PUT", "/api/me/favorites/t1", value_before, value_after,
                        [](CallEnv& e) { return outcome(set_favorite(e.dirs, "t1", true)); }}},
      {"clear_listen_history", {"DELETE", "/api/me/history", value_before, value_after, account("clear_listen_history")}},
      {"profile_login", {"POST", "/api/auth/login", R"({"token":")", R"("})",
                         [](CallEnv& e) { return outcome(profile_login(e.dirs, "mario", "pw")); }}},
      {"sso_start", {"POST", "/api/app-auth/start", R"({"code":"c","verifyUrl":")", R"("})",
                     [](CallEnv& e) { return outcome(sso_start(e.dirs, e.base, e.base)); }}},
      {"sso_poll", {"POST", "/api/app-auth/poll", R"({"status":")", R"("})",
                    [](CallEnv& e) { return outcome(sso_poll(e.dirs, e.base, e.base, "c")); }}},
      {"sso_poll verify", {"GET", "/api/auth/verify", R"({"account":{"username":")", R"("}})",
                           [](CallEnv& e) { return outcome(sso_poll(e.dirs, e.base, e.base, "c")); }, "application/json",
                           {{{"POST", "/api/app-auth/poll"}, approved}}}},
      {"fetch_track", {"POST", "/api/library/fetch", R"({"messaggio":")", R"("})",
                       [](CallEnv& e) { return outcome(fetch_track(e.dirs, "q", budget_time(kFetchTrackTimeLimit))); }}},
      {"upload_track", {"POST", "/api/library/upload", R"({"track":{"id":"u1","title":")", R"("}})",
                        [](CallEnv& e) { return outcome(upload_track_bytes(ProfileSession{e.base, "tok"}, e.upload_file)); }}},
      {"track file", {"GET", "/api/library/stream/t1", "ID3", "",
                      [](CallEnv& e) {
                        // The counter rises before it is used, so the first run writes
                        // offline/t1.mp3 and the second offline/t2.mp3. Runs sharing one CallEnv
                        // thus never find the file of an earlier one. The number has nothing to do
                        // with the track id "t1".
                        const auto target = e.dir / "offline" / ("t" + std::to_string(++e.downloads) + ".mp3");
                        return outcome(download_stream(e.base, "tok", "t1", target));
                      },
                      "audio/mpeg"}},
      {"check_update", {"GET", std::string(kReleasePath), R"({"version":"4.5.0","notes":")", R"("})",
                        [](CallEnv& e) { return outcome(check_update(e.base, "4.4.0")); }}},
      {"get_playlists", {"GET", "/api/playlists", "[" + playlist_before, playlist_after + "]",
                         [](CallEnv& e) { return outcome(get_playlists(e.dirs)); }}},
      {"create_playlist", {"POST", "/api/playlists", playlist_before, playlist_after,
                           [](CallEnv& e) { return outcome(create_playlist(e.dirs, "t", "d")); }}},
      {"update_playlist", {"PUT", "/api/playlists/p", value_before, value_after,
                           [](CallEnv& e) { return outcome(update_playlist(e.dirs, "p", "t", "d")); }}},
      {"delete_playlist", {"DELETE", "/api/playlists/p", value_before, value_after,
                           [](CallEnv& e) { return outcome(delete_playlist(e.dirs, "p")); }}},
      {"add_track_to_playlist", {"POST", "/api/playlists/p/tracks", value_before, value_after,
                                 [](CallEnv& e) { return outcome(add_track_to_playlist(e.dirs, "p", "t1")); }}},
      {"remove_track_from_playlist", {"DELETE", "/api/playlists/p/tracks/t1", value_before, value_after,
                                      [](CallEnv& e) { return outcome(remove_track_from_playlist(e.dirs, "p", "t1")); }}},
      {"remote_heartbeat", {"POST", "/api/remote/heartbeat", R"({"commands":[{"action":")", R"("}]})",
                            [](CallEnv& e) {
                              // The time limit is an argument of this command, as it is for
                              // fetch_track, so the driver has to supply it.
                              return outcome(remote_heartbeat(e.dirs, "d1", "PC", "linux", std::nullopt, false,
                                                              budget_time(kHeartbeatTimeLimit)));
                            }}},
      {"remote_devices", {"GET", "/api/remote/devices", R"([{"deviceId":"d2","name":")", R"("}])",
                          [](CallEnv& e) { return outcome(remote_devices(e.dirs)); }}},
      {"remote_command", {"POST", "/api/remote/command", value_before, value_after,
                          [](CallEnv& e) { return outcome(remote_command(e.dirs, "d2", "next", std::nullopt)); }}},
      {"remote_set_output", {"POST", "/api/remote/output", value_before, value_after,
                             [](CallEnv& e) { return outcome(remote_set_output(e.dirs, "d2")); }}},
      {"remote_bye", {"POST", "/api/remote/bye", value_before, value_after,
                      [](CallEnv& e) { return outcome(remote_bye(e.dirs, "d1")); }}},
      {"lyrics get", {"GET", lyrics_get, lyrics_before, lyrics_after,
                      [](CallEnv& e) { return outcome(lookup_lrclib(e.base, "t", "a", 180)); }, "application/json",
                      {{{"GET", lyrics_search}, ScriptedReply::json("[]")}}}},
      {"lyrics search", {"GET", lyrics_search, "[" + lyrics_before, lyrics_after + "]",
                         [](CallEnv& e) { return outcome(lookup_lrclib(e.base, "t", "a", 180)); }, "application/json",
                         {{{"GET", lyrics_get}, no_lyrics}}}},
  };
}

}  // namespace

// The map is allocated on the first call and never freed, so references to it stay valid even
// while other statics are destroyed at exit. Initialising a local static is thread-safe, so
// concurrent first callers get the same map.
const std::map<std::string, CallDriver>& call_drivers() {
  static const auto* drivers = new std::map<std::string, CallDriver>(make_drivers());
  return *drivers;
}

}  // namespace orvalin::testing
