/*
 * Keeps the token key as raw bytes in one file that only its owner may access. find_keys reports
 * what is there: a missing file gives no keys, while a refused or unreadable one also sets
 * `unavailable`. create_key writes a new key beside the final path, links it into place and reads
 * the result back. Both go through load_existing, so a key just created passes the same checks as
 * an old one.
 */
#include "shell/services/key_file_store.hpp"

#include <atomic>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_error.hpp"
#include "core/data_file.hpp"
#include "core/log.hpp"

namespace orvalin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "app_lib::shell::key_store";

// The error number is a parameter because create_key carries it past cleanup calls that may change
// errno.
std::string failure(const char* what, const fs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + describe_os_error(err);
}

std::string refused(const char* why, const fs::path& path) {
  return std::string("file della chiave rifiutato (") + why + "): " + path.string();
}

// Closes the descriptor on each of the many returns of load_existing; copying is deleted, as two
// owners would close it twice.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

Expected<std::optional<TokenKey>, std::string> KeyFileStore::load_existing() const {
  // Non-blocking, so that a FIFO planted at the path is refused instead of waited on.
  const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // A missing file is not an error: it is the empty optional, which tells callers that there is
    // no key yet.
    if (errno == ENOENT) return std::optional<TokenKey>{};
    if (errno == ELOOP) return unexpected(refused("collegamento simbolico", file_));
    return unexpected(failure("impossibile leggere la chiave", file_, errno));
  }
  FdCloser closer(fd);
  struct stat st {};
  // The checks ask the open descriptor, not the path, so they describe the very file that is read
  // below even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return unexpected(failure("impossibile leggere la chiave", file_, errno));
  if (!S_ISREG(st.st_mode)) return unexpected(refused("non è un file regolare", file_));
  if (st.st_uid != ::geteuid()) return unexpected(refused("appartiene a un altro utente", file_));
  // No bit for group or others may be set: 0600 passes, while 0640 leaves 040 and is refused.
  if ((st.st_mode & 077) != 0) return unexpected(refused("accessibile ad altri utenti", file_));
  if (st.st_size != static_cast<off_t>(kTokenKeySize)) return unexpected(refused("dimensione errata", file_));

  TokenKey key{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked or be interrupted by a signal, so it is repeated. If
  // the file shrank after fstat, the loop ends with `got` too small.
  while (got < key.size()) {
    const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != key.size()) {
    sodium_memzero(key.data(), key.size());
    return unexpected(refused("dimensione errata", file_));
  }
  return std::optional<TokenKey>{key};
}

KeySearch KeyFileStore::find_keys() {
  KeySearch found;
  auto existing = load_existing();
  if (!existing) {
    log::warn(kTarget, existing.error());
    found.unavailable = existing.error();
  } else if (*existing) {
    found.keys.push_back(**existing);
    sodium_memzero((*existing)->data(), (*existing)->size());
  }
  return found;
}

Expected<TokenKey, std::string> KeyFileStore::create_key() {
  if (auto made = create_private_folders(file_.parent_path()); !made) {
    return unexpected("impossibile creare la cartella di " + file_.string() + ": " + made.error().display());
  }
  // Written whole into a private temporary file, then linked into place: a reader never sees a
  // partial key, and a key another process linked first wins.
  static std::atomic<unsigned> counter{0};
  fs::path tmp = file_;
  // The process id separates processes and the counter separates calls within one; O_EXCL below
  // refuses a name that is still taken.
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return unexpected(failure("impossibile creare la chiave", file_, errno));
  TokenKey key = random_token_key();
  // The umask may have taken bits away from the mode given to open; this sets exactly 0600.
  int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  if (err == 0) err = write_fully(fd, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  // The content is flushed before the link gives it its final name. From here the first error is
  // kept, and the later steps still close and remove the temporary file.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  // link never replaces an existing file, as rename would. EEXIST therefore means that another key
  // is already in place, and it counts as success.
  if (err == 0 && ::link(tmp.c_str(), file_.c_str()) != 0 && errno != EEXIST) err = errno;
  ::unlink(tmp.c_str());
  sodium_memzero(key.data(), key.size());
  if (err != 0) return unexpected(failure("impossibile creare la chiave", file_, err));

  // The answer is what the file holds, not the key generated above: if two processes race, both
  // return the one that was linked first.
  auto stored = load_existing();
  if (!stored) return unexpected(stored.error());
  if (!*stored) return unexpected("file della chiave scomparso: " + file_.string());
  return **stored;
}

}  // namespace orvalin
