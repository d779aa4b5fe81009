#pragma once
// The body of the audio thread.
#include <functional>
#include <memory>

#include "core/app_handle.hpp"
#include "player/command_channel.hpp"
#include "player/player_command.hpp"
#include "player/shared_player_state.hpp"

namespace orvalin {

inline constexpr const char* kEngineLogTarget = "app_lib::player::engine";

using CommandReceiver = Receiver<PlayerCommand>;
using CommandSender = Sender<PlayerCommand>;

// What the audio thread runs; returning (or throwing) ends the thread and closes the channel.
using EngineFn = std::function<void(const AppHandle&, CommandReceiver&, std::shared_ptr<SharedPlayerState>)>;

// Takes commands until every sender is gone and applies the queue and history rules to the
// shared state. It drives no output and emits no events.
void engine_run(const AppHandle& app, CommandReceiver& receiver, std::shared_ptr<SharedPlayerState> state);

// Applies one command's queue and history rule to the state (the caller holds the lock).
void apply_queue_command(PlayerState& state, PlayerCommand command);

// The audio thread's entry: runs `engine`, logs anything it throws, then drops the receiving
// end so that every later send fails.
void engine_thread_entry(EngineFn engine, AppHandle app, CommandReceiver receiver,
                         std::shared_ptr<SharedPlayerState> state) noexcept;

}  // namespace orvalin
