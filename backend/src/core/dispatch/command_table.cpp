/*
 * Holds the command rows as data and the lookups and checks that keep bodies in step with them.
 * The table starts from the standard rows, which have no body. Binding then finds a row by name,
 * compares the body's parameter shapes with the row's sources, and checks that a state key keeps
 * one C++ type across commands. Both binding lookups report trouble by throwing BindingError,
 * while mismatch returns its message as text. After that, find serves the calls and hands out
 * pointers into the table's own rows.
 */
#include "core/dispatch/command_table.hpp"

#include <fmt/format.h>

namespace orvalin {

namespace {

using enum ArgType;
// Sources hold their keys as string_view, so a key must outlive the table; the string literals
// used here last for the whole program.
constexpr Source kApp = app_source();
constexpr Source kPlayer = state_source("player");
constexpr Source kLibrary = state_source("library");
// The key here is the literal "state", so error texts name this source "state state".
constexpr Source kLyrics = state_source("state");

Source arg(std::string_view key, ArgType type) { return arg_source(key, type); }

// The order inside a source list is a contract with the body: player_seek lists the player state
// and then positionSecs as F64, so its body takes a state reference first and a double second.
// Reordering a list means reordering the body's parameters too. An Inline row runs on the thread
// that dispatches the call and holds it until the body returns, so slow or blocking work belongs
// in a Task row.
std::vector<CommandRow> standard_rows() {
  constexpr Mode I = Mode::Inline;
  constexpr Mode T = Mode::Task;
  return {
      {"get_app_info", I, {kApp}, {}},
      {"open_external", I, {kApp, arg("url", String)}, {}},
      {"get_music_folder", I, {kApp}, {}},
      {"set_music_folder", T, {kApp}, {}},
      {"scan_library", T, {kApp, kLibrary}, {}},
      {"refresh_library", T, {kApp, kLibrary}, {}},
      {"player_play", I, {kPlayer}, {}},
      {"player_pause", I, {kPlayer}, {}},
      {"player_next", I, {kApp, kPlayer}, {}},
      {"player_prev", I, {kApp, kPlayer}, {}},
      {"player_seek", I, {kPlayer, arg("positionSecs", F64)}, {}},
      {"player_set_volume", I, {kPlayer, arg("volume", F32)}, {}},
      {"player_get_snapshot", I, {kPlayer}, {}},
      {"player_move_queue_item", I, {kPlayer, arg("from", U64), arg("to", U64)}, {}},
      {"player_clear_queue", I, {kPlayer}, {}},
      {"player_set_sleep_timer", I, {kPlayer, arg("minutes", U32)}, {}},
      {"player_cancel_sleep_timer", I, {kPlayer}, {}},
      {"player_play_queue_index", I, {kApp, kPlayer, arg("index", U64)}, {}},
      {"player_set_offline_queue", I, {kApp, kPlayer, arg("enabled", Bool)}, {}},
      {"player_offline_queue_status", I, {kPlayer}, {}},
      {"player_get_audio_dsp", I, {kApp}, {}},
      {"player_set_audio_dsp", I, {kApp, arg("regolazioni", Regolazioni)}, {}},
      {"player_audio_level", I, {}, {}},
      {"list_downloaded_track_ids", I, {kApp, kLibrary}, {}},
      {"player_play_tracks", T,
       {kApp, kPlayer, kLibrary, arg("trackIds", StringList), arg("startIndex", U64), arg("shuffle", Bool)}, {}},
      {"player_enqueue", T, {kApp, kPlayer, kLibrary, arg("trackId", String), arg("manual", Bool)}, {}},
      {"player_play_next_track", T, {kApp, kPlayer, kLibrary, arg("trackId", String)}, {}},
      {"get_active_source", I, {kApp}, {}},
      {"get_server_url", I, {kApp}, {}},
      {"set_server_url", I, {kApp, arg("url", String)}, {}},
      {"get_profile_username", I, {kApp}, {}},
      {"profile_logout", I, {kApp, kPlayer}, {}},
      {"profile_login", T, {kApp, arg("username", String), arg("password", String)}, {}},
      {"sso_start", T, {}, {}},
      {"sso_poll", T, {kApp, arg("code", String)}, {}},
      {"get_stats", T, {kApp}, {}},
      {"get_plan", T, {kApp}, {}},
      {"get_storage_usage", T, {kApp}, {}},
      {"get_favorites", T, {kApp}, {}},
      {"set_favorite", T, {kApp, arg("trackId", String), arg("on", Bool)}, {}},
      {"get_listen_history", T, {kApp}, {}},
      {"clear_listen_history", T, {kApp}, {}},
      {"fetch_track", T, {kApp, arg("query", String)}, {}},
      {"upload_track", T, {kApp}, {}},
      {"upload_track_path", T, {kApp, arg("path", String)}, {}},
      {"pick_audio_files", T, {kApp}, {}},
      {"download_track_offline", T, {kApp, arg("trackId", String)}, {}},
      {"check_update", T, {kApp}, {}},
      {"get_playlists", T, {kApp}, {}},
      {"create_playlist", T, {kApp, arg("title", String), arg("description", String)}, {}},
      {"update_playlist", T, {kApp, arg("playlistId", String), arg("title", String), arg("description", String)}, {}},
      {"delete_playlist", T, {kApp, arg("playlistId", String)}, {}},
      {"add_track_to_playlist", T, {kApp, arg("playlistId", String), arg("trackId", String)}, {}},
      {"remove_track_from_playlist", T, {kApp, arg("playlistId", String), arg("trackId", String)}, {}},
      {"remote_devices", T, {kApp}, {}},
      {"remote_heartbeat", T,
       {kApp, arg("deviceId", String), arg("name", String), arg("platform", String), arg("state", OptionalJson),
        arg("wait", Bool)},
       {}},
      {"remote_command", T, {kApp, arg("deviceId", String), arg("action", String), arg("value", OptionalJson)}, {}},
      {"remote_set_output", T, {kApp, arg("deviceId", String)}, {}},
      {"remote_bye", T, {kApp, arg("deviceId", String)}, {}},
      {"get_lyrics", T,
       {kApp, kLyrics, arg("trackId", String), arg("title", String), arg("artist", String),
        arg("durationSecs", F64)},
       {}},
  };
}

}  // namespace

std::string_view to_string(Mode mode) { return mode == Mode::Inline ? "inline" : "task"; }

std::string_view to_string(ArgType type) {
  switch (type) {
    case ArgType::String: return "string";
    case ArgType::Bool: return "bool";
    case ArgType::U32: return "u32";
    case ArgType::U64: return "u64";
    case ArgType::F64: return "f64";
    case ArgType::F32: return "f32";
    case ArgType::StringList: return "string list";
    case ArgType::Regolazioni: return "Regolazioni";
    case ArgType::OptionalJson: return "any JSON, optional";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "?";
}

// Produces the wording used in mismatch messages: the player state reads "state player", and the
// volume argument reads "volume f32".
std::string to_string(const Source& source) {
  switch (source.kind) {
    case Source::Kind::App: return "app";
    case Source::Kind::State: return fmt::format("state {}", source.key);
    case Source::Kind::Arg: return fmt::format("{} {}", source.key, to_string(source.type));
  }
  return "?";
}

CommandTable CommandTable::standard() { return CommandTable(standard_rows()); }

// Scans the rows in order, so the first of two equal names would win. The pointer aims into rows_
// and stays good only while the table is neither moved from nor destroyed; a dispatched task keeps
// using it after the lookup.
const CommandRow* CommandTable::find(std::string_view name) const {
  for (const CommandRow& row : rows_) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Gives write access to a row only while its body is empty, so a second binding throws instead of
// silently replacing the first. An unknown name throws as well, which turns a misspelled command
// into a start-up error.
CommandRow& CommandTable::row_for_binding(std::string_view name) {
  for (CommandRow& row : rows_) {
    if (row.name != name) continue;
    if (row.body) throw BindingError(fmt::format("command {} is bound twice", name));
    return row;
  }
  throw BindingError(fmt::format("command {} is not in the table", name));
}

void CommandTable::check_state_type(std::string_view command, std::string_view key, std::type_index type) {
  // try_emplace inserts only when the key is new, so the first command that reads a state fixes
  // its type. Later commands with the same type pass, and one with another type throws and leaves
  // the recorded type as it was. The map stores the key as a view, not a copy.
  auto [it, added] = state_types_.try_emplace(key, type);
  if (!added && it->second != type) {
    throw BindingError(fmt::format("command {} takes the state `{}` as another type than earlier commands",
                                   command, key));
  }
}

namespace binding {

// An empty result means the body fits; otherwise the text describes the first difference found.
// With F32 as the second shape for player_seek, where the row wants F64, the result is "parameter
// 2 of the body of player_seek does not take positionSecs f64".
std::string mismatch(const CommandRow& row, const std::vector<Shape>& shapes) {
  // Equal sizes must be settled first, because the loop below indexes both lists with the same i.
  if (shapes.size() != row.sources.size()) {
    return fmt::format("the body of {} takes {} parameters, the row reads {} sources", row.name, shapes.size(),
                       row.sources.size());
  }
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const Source& source = row.sources[i];
    // The argument type counts only for page arguments. App and state sources carry String merely
    // as a filler, and a state's C++ type is compared in check_state_type instead.
    const bool fits = shapes[i].kind == source.kind &&
                      (source.kind != Source::Kind::Arg || shapes[i].type == source.type);
    if (!fits) {
      return fmt::format("parameter {} of the body of {} does not take {}", i + 1, row.name, to_string(source));
    }
  }
  return {};
}

}  // namespace binding

}  // namespace orvalin
