#include "core/settings_store.hpp"

#include <cerrno>
#include <optional>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/data_file.hpp"
#include "core/log.hpp"
#include "core/token_vault.hpp"
#include "model/json/json.hpp"

namespace orvalin {

namespace fs = std::filesystem;

namespace {

// Hard-links the file aside when its bytes cannot be read: the old content survives the rename
// that replaces it.
AppResult<void> link_aside(const fs::path& path, const fs::path& backup) {
  const fs::path tmp = temporary_sibling(backup);
  ::unlink(tmp.c_str());
  if (::link(path.c_str(), tmp.c_str()) != 0) return unexpected(AppError::io(describe_os_error(errno)));
  // The copy may hold an older file's token in the clear: for the owner's eyes only.
  struct stat st {};
  if (::stat(tmp.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 0600);
  if (::rename(tmp.c_str(), backup.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return unexpected(AppError::io(describe_os_error(err)));
  }
  return {};
}

// Before a save replaces a settings file that did not read, keep the latest such file aside so
// the user's data is not lost. A file that reads (or none at all) needs nothing.
AppResult<void> keep_unreadable_aside(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto bytes = read_file_bytes(path);
  if (bytes && json::read_text<Settings>(*bytes)) return {};
  if (!bytes && bytes.error().kind == FileReadError::Kind::Missing) return {};

  const fs::path backup = settings_backup_path(path);
  auto kept = bytes ? write_data_file(backup, *bytes) : link_aside(path, backup);
  if (!kept) return kept;
  log::warn(kSettingsLogTarget,
            fmt::format("settings.json non leggibile: una copia resta in {} prima di sostituirlo", backup.string()));
  return {};
}

// Callers hold the settings lock; the token is already in its stored form.
AppResult<void> write_locked(const fs::path& path, const Settings& stored) {
  const std::string text = json::write_indented(stored);
  if (auto kept = keep_unreadable_aside(path); !kept) return kept;
  return write_data_file(path, text);
}

// Excludes the read-change-write of other threads and processes on the same file.
AppResult<FileLock> lock_settings(const fs::path& path) {
  if (auto made = create_private_folders(path.parent_path()); !made) return unexpected(made.error());
  return FileLock::acquire(lock_sibling(path));
}

AppError sealing_failed(const std::string& why) {
  return AppError::message("impossibile proteggere il token di accesso: " + why);
}

}  // namespace

fs::path settings_backup_path(const fs::path& path) {
  fs::path backup = path;
  backup += ".bak";
  return backup;
}

AppResult<Settings> load_settings(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) {
    const FileReadError& failure = text.error();
    if (failure.kind == FileReadError::Kind::Unreadable) {
      log::error(kSettingsLogTarget, fmt::format("settings.json non leggibile ({}): {}", failure.text, path.string()));
      return unexpected(AppError::message("impossibile leggere le impostazioni: " + failure.text));
    }
    if (failure.kind != FileReadError::Kind::Missing) {
      log::error(kSettingsLogTarget,
                 fmt::format("settings.json non leggibile ({}): si riparte dalle impostazioni di fabbrica, {}",
                             failure.text, path.string()));
    }
    return Settings{};
  }
  auto read = json::read_text<Settings>(*text);
  if (!read) {
    log::error(kSettingsLogTarget,
               fmt::format("settings.json non interpretabile ({}): si riparte dalle impostazioni di fabbrica, {}",
                           read.error().to_string(), path.string()));
    return Settings{};
  }
  return std::move(*read);
}

AppResult<void> save_settings(const fs::path& path, const Settings& settings) {
  Settings stored = settings;
  if (stored.auth_token && !TokenVault::is_sealed(*stored.auth_token)) {
    auto sealed = token_vault().seal(*stored.auth_token);
    if (!sealed) return unexpected(sealing_failed(sealed.error()));
    stored.auth_token = std::move(*sealed);
  }
  auto lock = lock_settings(path);
  if (!lock) return unexpected(lock.error());
  return write_locked(path, stored);
}

AppResult<void> update_settings(const fs::path& path, const std::function<void(Settings&)>& change) {
  for (bool key_prepared = false;; key_prepared = true) {
    {
      auto lock = lock_settings(path);
      if (!lock) return unexpected(lock.error());
      auto loaded = load_settings(path);
      if (!loaded) return unexpected(std::move(loaded.error()));
      Settings settings = std::move(*loaded);
      const std::optional<std::string> before = settings.auth_token;
      change(settings);
      auto& token = settings.auth_token;
      if (!token || TokenVault::is_sealed(*token)) return write_locked(path, settings);
      const auto prefer = before ? TokenVault::key_id_of(*before) : std::nullopt;
      if (auto sealed = token_vault().seal_with_known_key(*token, prefer)) {
        token = std::move(*sealed);
        return write_locked(path, settings);
      }
      // A token that was already in the file in the clear stays as it was until a key is in
      // memory; asking the store could block a window-thread caller.
      if (token == before) return write_locked(path, settings);
      if (key_prepared) return unexpected(sealing_failed("nessuna chiave per proteggere il token"));
    }
    // A new token: the key is fetched without the lock held, so that a slow or prompting key
    // store never stalls another writer; then the change is made again on a fresh read.
    if (auto ready = token_vault().prepare_seal_key(); !ready) return unexpected(sealing_failed(ready.error()));
  }
}

void protect_clear_token(const fs::path& path) {
  auto loaded = load_settings(path);
  if (!loaded) return;  // logged; the next start tries again
  const Settings& settings = *loaded;
  if (!settings.auth_token || TokenVault::is_sealed(*settings.auth_token)) return;
  if (auto ready = token_vault().prepare_seal_key(); !ready) {
    log::warn(kSettingsLogTarget, "auth_token di settings.json ancora in chiaro: " + ready.error());
    return;
  }
  // With the key in memory, a save that leaves the token alone seals it.
  if (auto saved = update_settings(path, [](Settings&) {}); !saved) {
    log::warn(kSettingsLogTarget, "auth_token di settings.json ancora in chiaro: " + saved.error().display());
  }
}

AppResult<Settings> load_settings(const DataDirs& dirs) {
  auto path = settings_path(dirs);
  if (!path) return unexpected(path.error());
  return load_settings(*path);
}

AppResult<void> update_settings(const DataDirs& dirs, const std::function<void(Settings&)>& change) {
  auto path = settings_path(dirs);
  if (!path) return unexpected(path.error());
  return update_settings(*path, change);
}

}  // namespace orvalin
