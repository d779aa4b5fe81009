#pragma once
// What the benchmarks put in place of the audio thread and of a user's sign-in.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "model/json/json.hpp"
#include "model/records/settings.hpp"
#include "player/player_handle.hpp"
#include "temp_dir.hpp"

namespace orvalin::bench {

// Stands in for the audio thread: takes the list as the engine does, opens nothing.
inline void queue_keeper(const AppHandle&, CommandReceiver& rx, std::shared_ptr<SharedPlayerState> state) {
  while (auto c = rx.receive()) {
    if (auto* p = std::get_if<PlayTracks>(&*c)) {
      std::lock_guard lock(state->mutex);
      state->state.queue = std::move(p->tracks);
      state->state.current_index = p->start_index;
      state->state.current_track = state->state.queue[p->start_index];
    }
  }
}

// settings.json of a profile signed in to `server_url`, below the data folder `home`. Written as
// it is: a token in the clear is read as it is, and sealing it would need a key store.
inline void sign_in_settings(const std::filesystem::path& home, const std::string& server_url) {
  Settings settings;
  settings.active_source = "profile";
  settings.server_url = server_url;
  settings.auth_token = "bench-token";
  testing::write_file(home / "com.marnovik.app" / "settings.json", json::write_compact(settings));
}

}  // namespace orvalin::bench
