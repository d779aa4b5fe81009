#pragma once
// The remote control's five calls to the music server. They keep nothing and read nothing into
// the payloads: ids, actions, values and states go out as the page gave them and the server's
// replies come back unchanged; the devices, their queues and the output live on the server.
#include <chrono>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "core/dispatch/command_table.hpp"
#include "model/json/value.hpp"
#include "net/server_call.hpp"

namespace orvalin {

inline constexpr const char* kRemoteNeedsAccount = "telecomando disponibile solo con l'account";
inline constexpr const char* kOutputNeedsAccount = "disponibile solo con l'account";

// One held (or immediate) heartbeat; `limit` bounds the whole exchange whatever `wait` says.
AppResult<json::Value> remote_heartbeat(const DataDirs& dirs, const std::string& device_id, const std::string& name,
                                        const std::string& platform, const std::optional<json::Value>& state,
                                        bool wait, std::chrono::milliseconds limit = kHeartbeatTimeLimit);
AppResult<json::Value> remote_devices(const DataDirs& dirs);
AppResult<json::Value> remote_command(const DataDirs& dirs, const std::string& device_id, const std::string& action,
                                      const std::optional<json::Value>& value);
AppResult<json::Value> remote_set_output(const DataDirs& dirs, const std::string& device_id);
AppResult<json::Value> remote_bye(const DataDirs& dirs, const std::string& device_id);

// Binds the five commands, on the user's data folders.
void bind_remote_commands(CommandTable& table);

}  // namespace orvalin
