#include "profile/track_transfer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "core/data_file.hpp"
#include "model/json/utf8.hpp"
#include "player/offline_file.hpp"
#include "profile/profile_session.hpp"
#include "profile/reason_phrase.hpp"

namespace orvalin {

namespace {

AppError last_os_error() { return AppError::io(std::error_code(errno, std::system_category())); }

// The text after the last dot of a name; none when the only dot is its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_partial_name(std::string_view name) {
  const auto ext = extension_of(name);
  return ext && ext->size() >= 4 && ext->starts_with("part") && json::is_valid_utf8(*ext);
}

// Creates or truncates the file and writes all of `bytes`, flushed to the disk.
AppResult<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(last_os_error());
  int failed = write_fully(fd, bytes);
  if (failed == 0 && ::fdatasync(fd) != 0) failed = errno;
  if (::close(fd) != 0 && failed == 0) failed = errno;
  if (failed != 0) return unexpected(AppError::io(std::error_code(failed, std::system_category())));
  return {};
}

}  // namespace

TransferCounters& process_transfer_counters() {
  static TransferCounters counters;
  return counters;
}

std::filesystem::path part_file_path(const std::filesystem::path& target, std::uint64_t number) {
  std::filesystem::path temporary = target;
  temporary.replace_extension("part" + std::to_string(number));
  return temporary;
}

void remove_partial_downloads(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    // unlinkat without AT_REMOVEDIR removes files only: a folder of such a name stays.
    if (is_partial_name(entry->d_name)) (void)::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

AppResult<void> download_stream(const std::string& server_url, const std::string& token, const std::string& track_id,
                                const std::filesystem::path& target, TransferCounters& counters) {
  if (offline_file_present(target)) return {};
  const std::filesystem::path folder = target.parent_path();
  if (auto made = create_private_folders(folder); !made) return unexpected(std::move(made.error()));
  // Every transfer passes here before it writes anything, so the clean-up only ever finds
  // leftovers of earlier runs; transfers that arrive while it runs wait for it.
  std::call_once(counters.partial_cleanup, [&] { remove_partial_downloads(folder); });

  // The id travels as one path segment: an id holding "/" or "?" cannot reach another endpoint.
  auto body = ProfileSession{server_url, token}
                  .call("GET", "/api/library/stream/" + path_segment(track_id))
                  .max_required_on_402()
                  .on_failing_status([](long status) {
                    return AppError::message(kDownloadRefused + status_with_phrase(status));
                  })
                  .invalid_reply_prefix(kDownloadBroken)
                  .bytes();
  if (!body) return unexpected(std::move(body.error()));

  const auto temporary = part_file_path(target, counters.part_file_sequence.fetch_add(1));
  if (auto written = write_whole_file(temporary, *body); !written) {
    // Half a track is of no use to anyone, and a full disk should not stay full of it.
    (void)::unlink(temporary.c_str());
    return unexpected(std::move(written.error()));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    AppError failure = last_os_error();
    (void)::unlink(temporary.c_str());
    return unexpected(std::move(failure));
  }
  return {};
}

}  // namespace orvalin
