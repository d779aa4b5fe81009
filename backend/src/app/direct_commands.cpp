/*
 * Binds command names to captureless lambdas, so no state is kept here: what a handler needs comes
 * in through its parameters or is read on the spot. The player commands that act wrap their
 * arguments in one message and return the result of send untouched. The snapshot, level and music
 * folder handlers return a value they read instead.
 */
#include "app/direct_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "core/data_dirs.hpp"
#include "core/settings_store.hpp"
#include "player/audio_adjustments.hpp"
#include "player/player_handle.hpp"

namespace orvalin {

void bind_direct_commands(CommandTable& table) {
  table.bind("player_play", [](const PlayerHandle& player) { return player.send(Play{}); });
  table.bind("player_pause", [](const PlayerHandle& player) { return player.send(Pause{}); });
  // Position and volume go on unchanged: their ranges are the engine's business.
  table.bind("player_seek", [](const PlayerHandle& player, double position_secs) {
    return player.send(Seek{position_secs});
  });
  table.bind("player_set_volume", [](const PlayerHandle& player, float volume) {
    return player.send(SetVolume{volume});
  });
  table.bind("player_move_queue_item", [](const PlayerHandle& player, std::uint64_t from, std::uint64_t to) {
    return player.send(MoveQueueItem{from, to});
  });
  table.bind("player_clear_queue", [](const PlayerHandle& player) { return player.send(ClearQueue{}); });
  table.bind("player_set_sleep_timer", [](const PlayerHandle& player, std::uint32_t minutes) {
    return player.send(SetSleepTimer{minutes});
  });
  table.bind("player_cancel_sleep_timer", [](const PlayerHandle& player) { return player.send(CancelSleepTimer{}); });
  table.bind("player_get_snapshot", [](const PlayerHandle& player) { return player.snapshot(); });
  // Polled while the meter shows: no state, no lock.
  table.bind("player_audio_level", [] { return read_audio_level(); });
  // Settings are loaded anew on each call, with no copy held here. A failed load comes back as the
  // error, while a success may still hold an empty optional.
  table.bind("get_music_folder", [](const AppHandle&) -> AppResult<std::optional<std::string>> {
    auto settings = load_settings(system_data_dirs());
    if (!settings) return unexpected(std::move(settings.error()));
    // A member of a local is not moved implicitly on return, hence the explicit move.
    return std::move(settings->music_folder);
  });
}

}  // namespace orvalin
