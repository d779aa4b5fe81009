#pragma once
// The player as the commands see it: a sender of commands to the audio thread and the shared
// state it keeps current.
#include <memory>
#include <string_view>

#include "core/app_error.hpp"
#include "core/app_handle.hpp"
#include "player/engine.hpp"
#include "player/player_command.hpp"
#include "player/shared_player_state.hpp"

namespace orvalin {

inline constexpr const char* kAudioThreadName = "marnovik-audio";
inline constexpr const char* kEngineUnreachable = "motore audio non raggiungibile";
inline constexpr const char* kAudioThreadStartFailed = "impossibile avviare il thread audio";

class PlayerHandle {
 public:
  // Starts the detached audio thread running `engine`. A thread that cannot be started ends
  // the process (audio_thread_start_failed).
  explicit PlayerHandle(AppHandle app, EngineFn engine);

  // Queues one command for the audio thread without waiting; fails once that thread has ended.
  AppResult<void> send(PlayerCommand command) const;

  // A copy of the whole shared state.
  PlayerState snapshot() const;

 private:
  std::shared_ptr<SharedPlayerState> state_;  // before sender_: the thread gets it at start
  CommandSender sender_;
};

// Logs the fatal error and ends the process with a failure status.
[[noreturn]] void audio_thread_start_failed(std::string_view reason) noexcept;

}  // namespace orvalin
