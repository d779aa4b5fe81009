#include "app/application.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "app/direct_commands.hpp"
#include "core/app_commands.hpp"
#include "core/data_dirs.hpp"
#include "core/dispatch/app_handle_cell.hpp"
#include "core/log_sink.hpp"
#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "lyrics/lyrics_state.hpp"
#include "player/audio_adjustments.hpp"
#include "player/player_handle.hpp"
#include "state/library_state.hpp"

namespace orvalin {

void register_startup_state(StateRegistry& states) { states.manage(std::make_shared<LibraryState>()); }

void bind_app_commands(CommandTable& table, const Platform& platform) {
  table.bind("get_app_info", [](const AppHandle&) { return get_app_info(); });
  table.bind("open_external", [opener = platform.opener](const AppHandle&, const std::string& url) {
    return open_external(*opener, url);
  });
}

void bind_all_commands(CommandTable& table, const Platform& platform) {
  bind_app_commands(table, platform);
  bind_direct_commands(table);
}

AppResult<void> setup_app(const AppHandle& app, StateRegistry& states, const Platform& platform) {
  const DataDirs& dirs = system_data_dirs();
  // The log sink comes first, so that what the later steps log is written.
  if (auto sink = log::install_log_sink(dirs); !sink) {
    return unexpected(AppError::message(fmt::format("failed to initialize plugin `log`: {}", sink.error().display())));
  }
  EngineEnvironment engine;
  engine.host = platform.audio_host;
  states.manage(std::make_shared<PlayerHandle>(app, make_engine(std::move(engine))));
  APP_HANDLE.set(app);
  // Without a data folder the engine keeps its start values; the settings never fail the hook.
  if (auto path = settings_path(dirs)) publish_audio_adjustments(load_settings(*path).audio);
  states.manage(std::shared_ptr<LyricsState>(new_lyrics_state(dirs)));
  return {};
}

Application::Application(Platform platform, Runtime::Options runtime)
    : platform_(std::move(platform)),
      table_(CommandTable::standard()),
      runtime_(runtime),
      dispatcher_(table_, states_, runtime_) {
  // Before anything reads settings.json: the token is turned back with this key.
  if (platform_.key_store) token_vault().use(platform_.key_store);
  register_startup_state(states_);
  bind_all_commands(table_, platform_);
}

bool Application::dispatch(const AppHandle& app, std::string name, Payload payload, Responder::Sink reply) {
  std::string command = name;
  Call call{std::move(name), std::move(payload), app, Responder(std::move(command), std::move(reply))};
  if (dispatcher_.dispatch_command(call)) return true;
  call.responder.release();
  return false;
}

}  // namespace orvalin
