#include "profile/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include "core/settings_store.hpp"
#include "core/unique_fd.hpp"
#include "model/json/json.hpp"
#include "model/json/utf8.hpp"
#include "net/profile_session.hpp"
#include "profile/server_search.hpp"

namespace orvalin {

// The stored track's record, or the server's refusal: a few KB, so a reply that brings less than
// 16 KiB a minute is a trickle.
const ServerCallDecl kUploadCall("upload_track",
                                 {std::size_t{1} << 20, 10'000, kShownText, std::nullopt, kUploadReplyWait, 16 << 10});

namespace {

// What pick_audio_files answered in this process, by the text the page got back. The text of a
// name that is not UTF-8 stands for the real path it came from.
class PickedFiles {
 public:
  void remember(const std::string& text, const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    picked_[text] = path;
  }
  std::optional<std::filesystem::path> find(const std::string& text) const {
    std::lock_guard lock(mutex_);
    auto it = picked_.find(text);
    if (it == picked_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::filesystem::path> picked_;
};

PickedFiles& picked_files() {
  static PickedFiles* files = new PickedFiles;  // task threads may still use it at the end
  return *files;
}

std::string size_limit_text(std::uint64_t limit) {
  return "il file supera il limite di " + std::to_string(limit >> 20) + " MB per il caricamento";
}

AppError last_os_error() { return AppError::io(std::error_code(errno, std::generic_category())); }

// The whole file, read once into the one buffer that is then sent. Opened without blocking and
// checked on the open descriptor, so a FIFO or a folder swapped in after the check is not read.
AppResult<std::string> read_upload(const std::filesystem::path& path, std::uint64_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return unexpected(last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return unexpected(AppError::message(kUploadNotAFile));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return unexpected(AppError::message(size_limit_text(max_bytes)));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  const auto read_into = [&](char* at, std::size_t room) -> ssize_t {
    for (;;) {
      const ssize_t n = ::read(fd.get(), at, room);
      if (n >= 0 || errno != EINTR) return n;
    }
  };

  // The size the file has now, in one buffer of exactly that size.
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = read_into(bytes.data() + have, bytes.size() - have);
    if (n < 0) return unexpected(last_os_error());
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  // A file that grew since is read on, within the limit.
  char more[64 * 1024];
  for (;;) {
    const ssize_t n = read_into(more, sizeof more);
    if (n < 0) return unexpected(last_os_error());
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return unexpected(AppError::message(size_limit_text(max_bytes)));
    bytes.append(more, static_cast<std::size_t>(n));
  }
  return bytes;
}

// The source and token checks that come before any file is read or dialog opened.
AppResult<ProfileSession> upload_target(const DataDirs& dirs) {
  auto loaded = load_settings(dirs);
  if (!loaded) return unexpected(std::move(loaded.error()));
  const Settings& settings = *loaded;
  if (settings.active_source != "profile") return unexpected(AppError::message(kUploadNeedsProfile));
  auto session = profile_session(settings);
  if (!session) return unexpected(AppError::message(kNotSignedIn));
  return std::move(*session);
}

}  // namespace

std::string upload_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !json::is_valid_utf8(name)) return kUploadFallbackName;
  return name;
}

AppResult<json::Value> upload_track_bytes(const ProfileSession& session, const std::filesystem::path& path,
                                          const UploadLimits& limits) {
  auto bytes = read_upload(path, limits.max_bytes);
  if (!bytes) return unexpected(std::move(bytes.error()));

  auto reply = session.call("POST", "/api/library/upload", kUploadCall)
                   .header("x-filename: " + percent_encode(upload_file_name(path)))
                   .byte_body(std::move(*bytes), "application/octet-stream")
                   .idle_limit(limits.idle)
                   .head_wait(budget_time(limits.reply_wait))
                   .max_required_on_402()
                   .reply_of_any_status();
  if (!reply) return unexpected(std::move(reply.error()));

  const long status = reply->status;
  if (status >= 200 && status <= 299) {
    if (!reply->body) return unexpected(AppError::message(std::string(kInvalidServerReply) + "request or response body error"));
    auto value = read_reply_value(*reply->body, kUploadCall.budget());
    if (!value) return unexpected(AppError::message(std::string(kInvalidServerReply) + std::string(kDecodeFailure)));
    return std::move(*value);
  }
  if (reply->body) {
    if (auto value = read_reply_value(*reply->body, kUploadCall.budget()); value && value->is_object()) {
      if (const json::Value* error = value->find("error"); error && error->is_string()) {
        return unexpected(AppError::message(shown_server_text(error->as_string())));
      }
    }
  }
  return unexpected(server_status_error(status));
}

AppResult<json::Value> upload_track_path(const DataDirs& dirs, const std::string& path, const UploadLimits& limits) {
  auto target = upload_target(dirs);
  if (!target) return unexpected(std::move(target.error()));
  // Only what the user chose in the dialog: a page made to ask for another path sends nothing.
  const std::optional<std::filesystem::path> picked = picked_files().find(path);
  if (!picked) return unexpected(AppError::message(kUploadNotPicked));
  return upload_track_bytes(*target, *picked, limits);
}

AppResult<json::Value> upload_track(const DataDirs& dirs, Dialogs* dialogs, const UploadLimits& limits) {
  auto target = upload_target(dirs);
  if (!target) return unexpected(std::move(target.error()));
  std::optional<ChosenPath> chosen = dialogs ? dialogs->pick_file(kMp3Filter) : std::nullopt;
  if (!chosen) return json::Value(json::Value::Object{{"cancelled", json::Value(true)}});
  if (!*chosen) return unexpected(AppError::message(chosen->error()));
  return upload_track_bytes(*target, **chosen, limits);
}

std::vector<std::string> pick_audio_files(Dialogs* dialogs) {
  std::vector<std::string> paths;
  if (!dialogs) return paths;
  auto chosen = dialogs->pick_files(kMp3Filter);
  if (!chosen) return paths;
  for (const ChosenPath& item : *chosen) {
    if (!item) continue;  // not a local file
    std::string text = json::lossy_utf8(item->native());
    picked_files().remember(text, *item);
    paths.push_back(std::move(text));
  }
  return paths;
}

void bind_song_adding_commands(CommandTable& table, std::shared_ptr<Dialogs> dialogs) {
  table.bind("fetch_track",
             [](const AppHandle&, const std::string& query) { return fetch_track(system_data_dirs(), query); });
  table.bind("upload_track_path", [](const AppHandle&, const std::string& path) {
    return upload_track_path(system_data_dirs(), path);
  });
  table.bind("upload_track", [dialogs](const AppHandle&) { return upload_track(system_data_dirs(), dialogs.get()); });
  table.bind("pick_audio_files", [dialogs](const AppHandle&) { return pick_audio_files(dialogs.get()); });
}

}  // namespace orvalin
