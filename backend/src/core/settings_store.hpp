#pragma once
// settings.json: read anew on every use, written back whole on every change.
#include <filesystem>
#include <functional>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "model/records/settings.hpp"

namespace orvalin {

inline constexpr const char* kSettingsLogTarget = "app_lib::library::settings";

// Never fails: a missing file gives the factory settings silently; an unreadable or unparsable
// one is logged and gives the factory settings. A protected token comes back in the clear; one
// that cannot be opened reads as no token (with a warning), the other keys still read.
Settings load_settings(const std::filesystem::path& path);

// Writes the record indented through the one data-file writer, the token protected. A file that
// exists but does not read is first kept as "settings.json.bak". Fails (Io, or a Message when the
// token cannot be protected) without touching the old file.
AppResult<void> save_settings(const std::filesystem::path& path, const Settings& settings);

// Read, change, write under one process-wide lock, so overlapping changes from different threads
// all survive. `change` must not call save_settings or update_settings, nor wait on the network.
AppResult<void> update_settings(const std::filesystem::path& path, const std::function<void(Settings&)>& change);
// Resolves settings_path first; a failure to resolve is the outcome.
AppResult<void> update_settings(const DataDirs& dirs, const std::function<void(Settings&)>& change);

// Where an unreadable settings file is kept before it is replaced.
std::filesystem::path settings_backup_path(const std::filesystem::path& path);

}  // namespace orvalin
