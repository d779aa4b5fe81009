#pragma once
// settings.json: read anew on every use, written back whole on every change.
#include <filesystem>
#include <functional>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "model/records/settings.hpp"

namespace orvalin {

inline constexpr const char* kSettingsLogTarget = "app_lib::library::settings";

// A missing file gives the factory settings silently; one whose text is not UTF-8 or not a
// record is logged and gives the factory settings. A file that is there but cannot be opened or
// read (no descriptor left, no permission, a folder in its place) is logged and fails in the
// user's words: read as the factory settings it would send every command the wrong way, and the
// next change would write them over the user's. `auth_token` comes back exactly as stored (sealed,
// or an older file's clear token): it is opened only by open_auth_token, so reading never touches
// the key store and may run on any thread.
AppResult<Settings> load_settings(const std::filesystem::path& path);
// Resolves settings_path first; a failure to resolve is the outcome.
AppResult<Settings> load_settings(const DataDirs& dirs);

// Writes the record indented through the one data-file writer, under the lock that
// update_settings takes. A sealed `auth_token` is written byte for byte; a clear one is sealed
// first, which may ask the key store (task threads only). A file that exists but does not read is
// first kept as "settings.json.bak". Fails (Io, or a Message when the token cannot be sealed)
// without touching the old file.
AppResult<void> save_settings(const std::filesystem::path& path, const Settings& settings);

// Read, change, write under a lock on "settings.json.lock" that excludes other threads and other
// processes, so overlapping changes all survive. A sealed token the change leaves alone is carried
// byte for byte, also when it cannot be opened now. A new clear token is sealed (the key store is
// then asked without the lock held, and `change` runs again on a fresh read); an older file's
// clear token is sealed once a key is in memory. `change` may run twice, must not call
// save_settings or update_settings, nor wait on the network.
AppResult<void> update_settings(const std::filesystem::path& path, const std::function<void(Settings&)>& change);
// Resolves settings_path first; a failure to resolve is the outcome.
AppResult<void> update_settings(const DataDirs& dirs, const std::function<void(Settings&)>& change);

// Seals a token the file still holds in the clear (an older file's): the key is fetched, then the
// file is saved once. Run off the window's thread at start, so that no window-thread save has
// to wait on the key store and the token does not stay in the clear. Failures are logged.
void protect_clear_token(const std::filesystem::path& path);

// Where an unreadable settings file is kept before it is replaced.
std::filesystem::path settings_backup_path(const std::filesystem::path& path);

}  // namespace orvalin
