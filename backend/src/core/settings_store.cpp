#include "core/settings_store.hpp"

#include <cerrno>
#include <mutex>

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

std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}

// Hard-links the file aside when its bytes cannot be read: the old content survives the rename
// that replaces it.
AppResult<void> link_aside(const fs::path& path, const fs::path& backup) {
  const fs::path tmp = temporary_sibling(backup);
  ::unlink(tmp.c_str());
  if (::link(path.c_str(), tmp.c_str()) != 0) return unexpected(AppError::io(describe_os_error(errno)));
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

AppResult<void> save_locked(const fs::path& path, const Settings& settings) {
  Settings stored = settings;
  if (stored.auth_token) {
    auto sealed = token_vault().protect(*stored.auth_token);
    if (!sealed) return unexpected(AppError::message("impossibile proteggere il token di accesso: " + sealed.error()));
    stored.auth_token = std::move(*sealed);
  }
  const std::string text = json::write_indented(stored);
  if (auto kept = keep_unreadable_aside(path); !kept) return kept;
  return write_data_file(path, text);
}

}  // namespace

fs::path settings_backup_path(const fs::path& path) {
  fs::path backup = path;
  backup += ".bak";
  return backup;
}

Settings load_settings(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) {
    if (text.error().kind != FileReadError::Kind::Missing) {
      log::error(kSettingsLogTarget,
                 fmt::format("settings.json non leggibile ({}): si riparte dalle impostazioni di fabbrica, {}",
                             text.error().text, path.string()));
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
  Settings settings = std::move(*read);
  if (settings.auth_token) {
    auto token = token_vault().reveal(*settings.auth_token);
    if (token) {
      settings.auth_token = std::move(*token);
    } else {
      log::warn(kSettingsLogTarget,
                fmt::format("auth_token di settings.json non decifrabile ({}): si prosegue senza accesso", token.error()));
      settings.auth_token.reset();
    }
  }
  return settings;
}

AppResult<void> save_settings(const fs::path& path, const Settings& settings) {
  std::lock_guard lock(settings_mutex());
  return save_locked(path, settings);
}

AppResult<void> update_settings(const fs::path& path, const std::function<void(Settings&)>& change) {
  std::lock_guard lock(settings_mutex());
  Settings settings = load_settings(path);
  change(settings);
  return save_locked(path, settings);
}

AppResult<void> update_settings(const DataDirs& dirs, const std::function<void(Settings&)>& change) {
  auto path = settings_path(dirs);
  if (!path) return unexpected(path.error());
  return update_settings(*path, change);
}

}  // namespace orvalin
