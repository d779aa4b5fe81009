#include "app/application.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>
#include <utility>

#include "core/app_commands.hpp"
#include "core/data_dirs.hpp"
#include "core/data_file.hpp"
#include "core/log.hpp"
#include "core/dispatch/app_handle_cell.hpp"
#include "core/log_sink.hpp"
#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "lyrics/lyrics_commands.hpp"
#include "lyrics/lyrics_state.hpp"
#include "player/audio_adjustments.hpp"
#include "player/player_commands.hpp"
#include "player/player_handle.hpp"
#include "playlists/playlist_commands.hpp"
#include "library/library_commands.hpp"
#include "profile/device_sign_in.hpp"
#include "profile/offline_download.hpp"
#include "profile/profile_commands.hpp"
#include "profile/update_check.hpp"
#include "profile/uploads.hpp"
#include "profile/remote_relay.hpp"
#include "library/library_state.hpp"

namespace orvalin {

namespace {

// The player commands and the engine's offline prefetch run their background work on the runtime.
PlayerCommandEnv player_command_env(Runtime& runtime) {
  PlayerCommandEnv env;
  env.spawn = [&runtime](Task task) { runtime.spawn(std::move(task)); };
  return env;
}

// Folders made by older versions (or by hand) under a loose umask let other local users read the
// settings, their backup and the caches.
void restrict_data_folders(const DataDirs& dirs) {
  std::vector<std::filesystem::path> folders;
  for (auto base : {dirs.roaming_dir(), dirs.local_dir()}) {
    if (base && std::find(folders.begin(), folders.end(), *base) == folders.end()) folders.push_back(*base);
  }
  for (auto sub : {covers_dir(dirs), offline_audio_dir(dirs), log_dir(dirs)}) {
    if (sub) folders.push_back(*sub);
  }
  for (const auto& folder : folders) {
    if (restrict_folder_to_owner(folder)) {
      log::warn("app_lib::data", fmt::format("cartella dei dati accessibile ad altri utenti: ora solo al proprietario, {}",
                                             folder.string()));
    }
  }
}

}  // namespace

void register_startup_state(StateRegistry& states) { states.manage(std::make_shared<LibraryState>()); }

void bind_app_commands(CommandTable& table, const Platform& platform) {
  table.bind("get_app_info", [](const AppHandle&) { return get_app_info(); });
  table.bind("open_external", [opener = platform.opener](const AppHandle&, const std::string& url) {
    return open_external(*opener, url);
  });
}

void bind_all_commands(CommandTable& table, const Platform& platform, Runtime& runtime) {
  bind_app_commands(table, platform);
  bind_library_commands(table, platform.dialogs, runtime);
  bind_profile_commands(table);
  // Signing out also stops the player when it holds the account's tracks: bound here, where both
  // the profile and the player are at hand.
  table.bind("profile_logout", [](const AppHandle&, const PlayerHandle& player) {
    auto out = profile_logout(system_data_dirs());
    if (out) player_leave_account(player);
    return out;
  });
  bind_device_sign_in_commands(table);
  bind_update_check_command(table);
  bind_offline_download_command(table);
  bind_song_adding_commands(table, platform.dialogs);
  bind_player_commands(table, player_command_env(runtime));
  bind_lyrics_commands(table);
  bind_playlist_commands(table);
  bind_remote_commands(table);
}

AppResult<void> setup_app(const AppHandle& app, StateRegistry& states, const Platform& platform, Runtime& runtime) {
  const DataDirs& dirs = system_data_dirs();
  // The log sink comes first, so that what the later steps log is written.
  if (auto sink = log::install_log_sink(dirs); !sink) {
    return unexpected(AppError::message(fmt::format("failed to initialize plugin `log`: {}", sink.error().display())));
  }
  restrict_data_folders(dirs);
  EngineEnvironment engine;
  engine.host = platform.audio_host;
  engine.prefetch = engine_offline_prefetch(player_command_env(runtime));
  states.manage(std::make_shared<PlayerHandle>(app, make_engine(std::move(engine))));
  APP_HANDLE.set(app);
  // Without a data folder, or with a settings file that cannot be read now (logged), the engine
  // keeps its start values; the settings never fail the hook.
  if (auto path = settings_path(dirs)) {
    if (auto settings = load_settings(*path)) {
      publish_audio_adjustments(settings->audio);
      if (settings->auth_token && !TokenVault::is_sealed(*settings->auth_token)) {
        runtime.spawn([path = *path] { protect_clear_token(path); });
      }
    }
  }
  states.manage(std::shared_ptr<LyricsState>(new_lyrics_state(dirs)));
  return {};
}

Application::Application(Platform platform, Runtime::Options runtime)
    : platform_(std::move(platform)),
      table_(CommandTable::standard()),
      runtime_(runtime),
      dispatcher_(table_, states_, runtime_) {
  // Only task threads open or seal the token with it.
  if (platform_.key_store) token_vault().use(platform_.key_store);
  register_startup_state(states_);
  bind_all_commands(table_, platform_, runtime_);
}

bool Application::dispatch(const AppHandle& app, std::string name, Payload payload, Responder::Sink reply) {
  std::string command = name;
  Call call{std::move(name), std::move(payload), app, Responder(std::move(command), std::move(reply))};
  if (dispatcher_.dispatch_command(call)) return true;
  call.responder.release();
  return false;
}

}  // namespace orvalin
