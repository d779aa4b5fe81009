/*
 * Commands reach the audio thread through a channel, and its state comes back as a copy taken
 * under the shared mutex. The thread is detached and holds its own reference to that state, so the
 * state outlives whichever side goes first. When the thread cannot be started the process ends, so
 * a constructed handle has had its thread started.
 */
#include "player/player_handle.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/log.hpp"

namespace orvalin {
namespace {

CommandSender start_audio_thread(AppHandle app, EngineFn engine, const std::shared_ptr<SharedPlayerState>& state) {
  auto [sender, receiver] = make_channel<PlayerCommand>();
  try {
    // Named from inside, so that nothing the engine does runs under another name.
    std::thread thread(
        [](EngineFn engine, AppHandle app, CommandReceiver receiver, std::shared_ptr<SharedPlayerState> state) {
          pthread_setname_np(pthread_self(), kAudioThreadName);
          engine_thread_entry(std::move(engine), std::move(app), std::move(receiver), std::move(state));
        },
        std::move(engine), std::move(app), std::move(receiver), state);
    thread.detach();
  } catch (const std::system_error& e) {
    audio_thread_start_failed(e.what());
  }
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(sender);
}

}  // namespace

PlayerHandle::PlayerHandle(AppHandle app, EngineFn engine)
    : state_(std::make_shared<SharedPlayerState>()), sender_(start_audio_thread(std::move(app), std::move(engine), state_)) {}

AppResult<void> PlayerHandle::send(PlayerCommand command) const {
  if (!sender_.send(std::move(command))) return unexpected(AppError::message(kEngineUnreachable));
  return {};
}

PlayerState PlayerHandle::snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->state;
}

void audio_thread_start_failed(std::string_view reason) noexcept {
  const std::string text = std::string(kAudioThreadStartFailed) + ": " + std::string(reason);
  try {
    log::error(kEngineLogTarget, text);
    spdlog::default_logger_raw()->flush();
  } catch (...) {
    // The message still goes to standard error below.
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  // Skips destructors and exit handlers, which could run while other threads are active; buffered
  // output would be lost without the flushes above.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace orvalin
