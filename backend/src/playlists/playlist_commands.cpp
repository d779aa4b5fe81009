/*
 * Runs each playlist command on one of two stores, chosen afresh at every call from the settings.
 * playlist_session makes the choice and has three outcomes: an error, which ends the command; an
 * empty optional, which sends it to the local_ functions on playlists.json; or a session, which
 * turns it into one HTTP request. Reading and creating decode the server's reply into records,
 * while the other four commands go through change_on_server and learn only whether the request was
 * accepted.
 */
#include "playlists/playlist_commands.hpp"

#include "core/settings_store.hpp"
#include "playlists/playlist_store.hpp"

namespace orvalin {

// The result and the optional inside it mean different things: a failed result is a refusal, a
// good result holding nothing means the device source. Callers have to test them in that order and
// must not treat the two alike.
AppResult<std::optional<ProfileSession>> playlist_session(const DataDirs& dirs) {
  auto loaded = load_settings(dirs);
  if (!loaded) return unexpected(std::move(loaded.error()));
  const Settings& settings = *loaded;
  // The match is exact, so an empty source or "Profile" counts as the device source and leads to
  // the local file.
  if (settings.active_source != "profile") return std::optional<ProfileSession>{};
  // On the profile source, no session (no token, or one that cannot be opened) is a refusal:
  // a playlist command never falls back to the local file.
  auto session = profile_session(settings);
  // Without this line the empty optional would go back as a success, and the callers would read it
  // as the device source and change playlists.json.
  if (!session) return unexpected(AppError::message(kNotSignedIn));
  return session;
}

namespace {

// Serves as the address for listing and creating, and as the prefix that playlist_path extends for
// a single playlist.
const std::string kPlaylists = "/api/playlists";

// A large account's playlists hold the library once or twice over: some 100,000 ids.
const ServerCallDecl kPlaylistsCall("get_playlists",
                                    {std::size_t{8} << 20, 200'000, kNameText, std::chrono::minutes{5}});
// One playlist, as long as the library.
const ServerCallDecl kCreatePlaylistCall("create_playlist",
                                         {std::size_t{4} << 20, 100'000, kNameText, std::chrono::minutes{2}});
// These four share the status-only budget because change_on_server, which ends their calls, does
// not read a body.
const ServerCallDecl kUpdatePlaylistCall("update_playlist", kStatusOnlyBudget);
const ServerCallDecl kDeletePlaylistCall("delete_playlist", kStatusOnlyBudget);
const ServerCallDecl kAddToPlaylistCall("add_track_to_playlist", kStatusOnlyBudget);
const ServerCallDecl kRemoveFromPlaylistCall("remove_track_from_playlist", kStatusOnlyBudget);

// Ids travel as single path segments: an id holding "/" or "?" cannot reach another route.
std::string playlist_path(const std::string& playlist_id) { return kPlaylists + "/" + path_segment(playlist_id); }

// A server change whose reply is not read; 402 is the reserved-access refusal.
AppResult<void> change_on_server(ServerCall call) { return call.max_required_on_402().status_only(); }

}  // namespace

AppResult<std::vector<Playlist>> get_playlists(const DataDirs& dirs) {
  auto session = playlist_session(dirs);
  if (!session) return unexpected(std::move(session.error()));
  // `!session` above asks whether the choice failed, `!*session` here whether it fell on the
  // device. The second test looks inside the result, so it is valid only after the first has
  // passed.
  if (!*session) return local_get_playlists(dirs);
  return (*session)->call("GET", kPlaylists, kPlaylistsCall).record<std::vector<Playlist>>();
}

AppResult<Playlist> create_playlist(const DataDirs& dirs, const std::string& title, const std::string& description) {
  auto session = playlist_session(dirs);
  if (!session) return unexpected(std::move(session.error()));
  if (!*session) return local_create_playlist(dirs, title, description);
  // The reply is read here, unlike in the other changes, because the caller needs the new
  // playlist. On the server source the record returned is the server's own; on the device
  // local_create_playlist builds it, id included.
  return (*session)->call("POST", kPlaylists, kCreatePlaylistCall).json_body(PlaylistBody{title, description}).record<Playlist>();
}

AppResult<void> update_playlist(const DataDirs& dirs, const std::string& playlist_id, const std::string& title,
                                const std::string& description) {
  auto session = playlist_session(dirs);
  if (!session) return unexpected(std::move(session.error()));
  if (!*session) return local_update_playlist(dirs, playlist_id, title, description);
  // Title and description travel together, so a caller that changes one must still pass the
  // current value of the other. The local form likewise overwrites both.
  return change_on_server((*session)->call("PUT", playlist_path(playlist_id), kUpdatePlaylistCall).json_body(PlaylistBody{title, description}));
}

AppResult<void> delete_playlist(const DataDirs& dirs, const std::string& playlist_id) {
  auto session = playlist_session(dirs);
  if (!session) return unexpected(std::move(session.error()));
  // For an id that matches no playlist the local form succeeds and changes nothing, whereas on the
  // server source the outcome follows the reply's status.
  if (!*session) return local_delete_playlist(dirs, playlist_id);
  return change_on_server((*session)->call("DELETE", playlist_path(playlist_id), kDeletePlaylistCall));
}

AppResult<void> add_track_to_playlist(const DataDirs& dirs, const std::string& playlist_id, const std::string& track_id) {
  auto session = playlist_session(dirs);
  if (!session) return unexpected(std::move(session.error()));
  if (!*session) return local_add_track(dirs, playlist_id, track_id);
  // The track id goes in the JSON body, so only the playlist id needs escaping for the path.
  return change_on_server(
      (*session)->call("POST", playlist_path(playlist_id) + "/tracks", kAddToPlaylistCall).json_body(TrackIdBody{track_id}));
}

AppResult<void> remove_track_from_playlist(const DataDirs& dirs, const std::string& playlist_id,
                                           const std::string& track_id) {
  auto session = playlist_session(dirs);
  if (!session) return unexpected(std::move(session.error()));
  if (!*session) return local_remove_track(dirs, playlist_id, track_id);
  // Both ids are in the path here, and each is escaped by itself. Escaping the joined string
  // instead would also touch the slashes that separate the segments.
  return change_on_server(
      (*session)->call("DELETE", playlist_path(playlist_id) + "/tracks/" + path_segment(track_id), kRemoveFromPlaylistCall));
}

// The data folders are looked up inside each handler, at call time, and not once at binding. The
// title, description and ids are all strings, so swapping two in a handler would still compile;
// their order has to stay as in the functions above.
void bind_playlist_commands(CommandTable& table) {
  table.bind("get_playlists", [](const AppHandle&) { return get_playlists(system_data_dirs()); });
  table.bind("create_playlist", [](const AppHandle&, const std::string& title, const std::string& description) {
    return create_playlist(system_data_dirs(), title, description);
  });
  table.bind("update_playlist", [](const AppHandle&, const std::string& playlist_id, const std::string& title,
                                   const std::string& description) {
    return update_playlist(system_data_dirs(), playlist_id, title, description);
  });
  table.bind("delete_playlist", [](const AppHandle&, const std::string& playlist_id) {
    return delete_playlist(system_data_dirs(), playlist_id);
  });
  table.bind("add_track_to_playlist", [](const AppHandle&, const std::string& playlist_id, const std::string& track_id) {
    return add_track_to_playlist(system_data_dirs(), playlist_id, track_id);
  });
  table.bind("remove_track_from_playlist",
             [](const AppHandle&, const std::string& playlist_id, const std::string& track_id) {
               return remove_track_from_playlist(system_data_dirs(), playlist_id, track_id);
             });
}

}  // namespace orvalin
