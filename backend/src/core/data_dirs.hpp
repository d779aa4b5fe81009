#pragma once
// Where the program keeps its files. Every path is resolved on each call and nothing is created:
// the writers create what they need.
#include <filesystem>
#include <functional>
#include <string>

#include "core/app_error.hpp"

namespace orvalin {

inline constexpr const char* kAppIdentifier = "com.marnovik.app";

// The two per-user folders, already joined with the application identifier.
// Roaming data (settings, playlists, caches, covers) and local data (offline audio, logs).
struct DataDirs {
  virtual ~DataDirs() = default;
  virtual AppResult<std::filesystem::path> roaming_dir() const = 0;
  virtual AppResult<std::filesystem::path> local_dir() const = 0;
};

// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share; the same folder serves as
// roaming and local. Neither usable gives the shell error "unknown path".
class XdgDataDirs final : public DataDirs {
 public:
  using Lookup = std::function<const char*(const char* name)>;
  // `lookup` reads an environment variable; the default is getenv.
  explicit XdgDataDirs(Lookup lookup = {});
  AppResult<std::filesystem::path> roaming_dir() const override { return app_dir(); }
  AppResult<std::filesystem::path> local_dir() const override { return app_dir(); }

 private:
  AppResult<std::filesystem::path> app_dir() const;
  Lookup lookup_;
};

// One fixed folder for both, e.g. a temporary folder in tests.
class FolderDataDirs final : public DataDirs {
 public:
  explicit FolderDataDirs(std::filesystem::path folder) : folder_(std::move(folder)) {}
  AppResult<std::filesystem::path> roaming_dir() const override { return folder_; }
  AppResult<std::filesystem::path> local_dir() const override { return folder_; }

 private:
  std::filesystem::path folder_;
};

// The user's folders from the environment.
const DataDirs& system_data_dirs();

AppResult<std::filesystem::path> covers_dir(const DataDirs& dirs);
AppResult<std::filesystem::path> settings_path(const DataDirs& dirs);
AppResult<std::filesystem::path> playlists_path(const DataDirs& dirs);
AppResult<std::filesystem::path> scan_cache_path(const DataDirs& dirs);
AppResult<std::filesystem::path> lyrics_cache_path(const DataDirs& dirs);
AppResult<std::filesystem::path> offline_audio_dir(const DataDirs& dirs);
// The log folder, under the local data folder.
AppResult<std::filesystem::path> log_dir(const DataDirs& dirs);
// The web view's storage and cache, under the local data folder.
AppResult<std::filesystem::path> web_view_dir(const DataDirs& dirs);

}  // namespace orvalin
