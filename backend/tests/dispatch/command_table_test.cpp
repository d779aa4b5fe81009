/*
 * Checks the program's standard command table against a hand-kept copy, then the rules for finding
 * commands and for binding bodies to them. Rows are compared as text, with the sources of a row
 * joined into one string. The copy's names also drive the lookup test, where near misses must find
 * nothing. The bind tests start from a fresh standard table and expect BindingError when a body's
 * parameters do not fit the row, when the row already has a body, or when a state key already
 * stands for another type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dispatch/command_table.hpp"

namespace orvalin {
namespace {

// An independent copy of the program's command table: name, mode, and the sources in reading
// order (the app, managed state by key, page arguments by key and type).
struct GoldenRow {
  const char* name;
  const char* mode;
  // Must equal what sources_text builds, down to the comma and space between sources; it is empty
  // for a command that reads nothing, such as sso_start.
  const char* sources;
};

// Order matters: rows are compared by index, so a command added, removed or moved in the standard
// table needs the same change at the same place here.
const GoldenRow kGolden[] = {
    {"get_app_info", "inline", "app"},
    {"open_external", "inline", "app, url string"},
    {"get_music_folder", "inline", "app"},
    {"set_music_folder", "task", "app"},
    {"scan_library", "task", "app, state library"},
    {"refresh_library", "task", "app, state library"},
    {"player_play", "inline", "state player"},
    {"player_pause", "inline", "state player"},
    {"player_next", "inline", "app, state player"},
    {"player_prev", "inline", "app, state player"},
    {"player_seek", "inline", "state player, positionSecs f64"},
    {"player_set_volume", "inline", "state player, volume f32"},
    {"player_get_snapshot", "inline", "state player"},
    {"player_move_queue_item", "inline", "state player, from u64, to u64"},
    {"player_clear_queue", "inline", "state player"},
    {"player_set_sleep_timer", "inline", "state player, minutes u32"},
    {"player_cancel_sleep_timer", "inline", "state player"},
    {"player_play_queue_index", "inline", "app, state player, index u64"},
    {"player_set_offline_queue", "inline", "app, state player, enabled bool"},
    {"player_offline_queue_status", "inline", "state player"},
    {"player_get_audio_dsp", "inline", "app"},
    {"player_set_audio_dsp", "inline", "app, regolazioni Regolazioni"},
    {"player_audio_level", "inline", ""},
    {"list_downloaded_track_ids", "inline", "app, state library"},
    {"player_play_tracks", "task",
     "app, state player, state library, trackIds string list, startIndex u64, shuffle bool"},
    {"player_enqueue", "task", "app, state player, state library, trackId string, manual bool"},
    {"player_play_next_track", "task", "app, state player, state library, trackId string"},
    {"get_active_source", "inline", "app"},
    {"get_server_url", "inline", "app"},
    {"set_server_url", "inline", "app, url string"},
    {"get_profile_username", "inline", "app"},
    {"profile_logout", "inline", "app, state player"},
    {"profile_login", "task", "app, username string, password string"},
    {"sso_start", "task", ""},
    {"sso_poll", "task", "app, code string"},
    {"get_stats", "task", "app"},
    {"get_plan", "task", "app"},
    {"get_storage_usage", "task", "app"},
    {"get_favorites", "task", "app"},
    {"set_favorite", "task", "app, trackId string, on bool"},
    {"get_listen_history", "task", "app"},
    {"clear_listen_history", "task", "app"},
    {"fetch_track", "task", "app, query string"},
    {"upload_track", "task", "app"},
    {"upload_track_path", "task", "app, path string"},
    {"pick_audio_files", "task", "app"},
    {"download_track_offline", "task", "app, trackId string"},
    {"check_update", "task", "app"},
    {"get_playlists", "task", "app"},
    {"create_playlist", "task", "app, title string, description string"},
    {"update_playlist", "task", "app, playlistId string, title string, description string"},
    {"delete_playlist", "task", "app, playlistId string"},
    {"add_track_to_playlist", "task", "app, playlistId string, trackId string"},
    {"remove_track_from_playlist", "task", "app, playlistId string, trackId string"},
    {"remote_devices", "task", "app"},
    {"remote_heartbeat", "task",
     "app, deviceId string, name string, platform string, state any JSON, optional, wait bool"},
    {"remote_command", "task", "app, deviceId string, action string, value any JSON, optional"},
    {"remote_set_output", "task", "app, deviceId string"},
    {"remote_bye", "task", "app, deviceId string"},
    {"get_lyrics", "task", "app, state state, trackId string, title string, artist string, durationSecs f64"},
};

// Joins the to_string of the row's sources with a comma and a space, in row order, so a row
// reading the app and then a url string gives "app, url string". A row without sources gives an
// empty string.
std::string sources_text(const CommandRow& row) {
  std::string out;
  for (const Source& s : row.sources) {
    if (!out.empty()) out += ", ";
    out += to_string(s);
  }
  return out;
}

TEST(CommandTable, MatchesTheGoldenCopyRowForRow) {
  const CommandTable table = CommandTable::standard();
  const auto& rows = table.rows();
  // Stops the test on a mismatch, because the loop below uses one index for both lists and would
  // read past the end of kGolden if the table were longer.
  ASSERT_EQ(rows.size(), std::size(kGolden));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(kGolden[i].name);
    EXPECT_EQ(rows[i].name, kGolden[i].name);
    EXPECT_EQ(to_string(rows[i].mode), kGolden[i].mode);
    EXPECT_EQ(sources_text(rows[i]), kGolden[i].sources);
    EXPECT_FALSE(rows[i].body) << "the standard table carries no bodies";
  }
}

TEST(CommandTable, FindMatchesNamesByteForByteOnly) {
  const CommandTable table = CommandTable::standard();
  for (const GoldenRow& g : kGolden) EXPECT_NE(table.find(g.name), nullptr) << g.name;
  // Near misses of player_play: other case, a blank at either end, the last letter gone, a
  // trailing newline and a hyphen for the underscore. The empty name must find nothing either.
  for (const char* name : {"Player_Play", "PLAYER_PLAY", "player_play ", " player_play", "player_pla", "player_play\n",
                           "player-play", ""}) {
    EXPECT_EQ(table.find(name), nullptr) << '"' << name << '"';
  }
}

struct OtherPlayer {};
struct FakePlayer {};

TEST(CommandTable, BindRefusesBodiesThatDoNotFitTheirRow) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; the table
    // comes in as the parameter.
    void (*bind)(CommandTable&);
  };
  const Case cases[] = {
      {"unknown name", [](CommandTable& t) { t.bind("player_jump", [](FakePlayer&) {}); }},
      {"name in other case", [](CommandTable& t) { t.bind("Player_Play", [](FakePlayer&) {}); }},
      {"missing the argument", [](CommandTable& t) { t.bind("player_seek", [](FakePlayer&) {}); }},
      {"an extra parameter", [](CommandTable& t) { t.bind("player_play", [](FakePlayer&, double) {}); }},
      {"f32 where the row reads f64", [](CommandTable& t) { t.bind("player_seek", [](FakePlayer&, float) {}); }},
      {"u32 where the row reads u64", [](CommandTable& t) { t.bind("player_play_queue_index",
                                                                   [](const AppHandle&, FakePlayer&, std::uint32_t) {}); }},
      {"state where the row reads the app", [](CommandTable& t) { t.bind("get_app_info", [](FakePlayer&) {}); }},
      {"the app where the row reads state", [](CommandTable& t) { t.bind("player_play", [](const AppHandle&) {}); }},
      {"sources out of order", [](CommandTable& t) { t.bind("player_next", [](FakePlayer&, const AppHandle&) {}); }},
      {"plain string where the row reads optional JSON",
       [](CommandTable& t) {
         // The parameter count is right here, the app plus deviceId, action and value, so it is
         // the type of the last one alone that has to be refused.
         t.bind("remote_command", [](const AppHandle&, std::string, std::string, std::string) {});
       }},
  };
  for (const Case& c : cases) {
    // A new table for each case keeps one attempt from changing what the next one meets.
    CommandTable table = CommandTable::standard();
    EXPECT_THROW(c.bind(table), BindingError) << c.what;
  }
}

TEST(CommandTable, BindRefusesASecondBodyAndASecondTypeForOneStateKey) {
  CommandTable table = CommandTable::standard();
  // This first bind gives player_play its body and ties the player state key to FakePlayer; the
  // checks below rest on both.
  table.bind("player_play", [](FakePlayer&) {});
  EXPECT_THROW(table.bind("player_play", [](FakePlayer&) {}), BindingError);
  // player_pause has no body yet, so the refusal has to come from OtherPlayer standing where the
  // key already means FakePlayer.
  EXPECT_THROW(table.bind("player_pause", [](OtherPlayer&) {}), BindingError);
  // A const reference counts as the same state type, so a body that only reads the player still
  // fits.
  EXPECT_NO_THROW(table.bind("player_clear_queue", [](const FakePlayer&) {}));
}

}  // namespace
}  // namespace orvalin
