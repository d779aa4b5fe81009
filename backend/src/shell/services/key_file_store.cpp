#include "shell/services/key_file_store.hpp"

#include <atomic>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include "core/app_error.hpp"
#include "core/data_file.hpp"

namespace orvalin {

namespace fs = std::filesystem;

namespace {

std::string failure(const char* what, const fs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + describe_os_error(err);
}

}  // namespace

Expected<std::optional<TokenKey>, std::string> KeyFileStore::load_existing() const {
  const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<TokenKey>{};
    return unexpected(failure("impossibile leggere la chiave", file_, errno));
  }
  TokenKey key{};
  unsigned char extra = 0;
  std::size_t got = 0;
  ssize_t n = 0;
  while (got < key.size() && (n = ::read(fd, key.data() + got, key.size() - got)) > 0) got += static_cast<std::size_t>(n);
  const bool longer = got == key.size() && ::read(fd, &extra, 1) > 0;
  ::close(fd);
  if (got != key.size() || longer) {
    sodium_memzero(key.data(), key.size());
    return unexpected("file della chiave non valido: " + file_.string());
  }
  return std::optional<TokenKey>{key};
}

Expected<TokenKey, std::string> KeyFileStore::load_or_create() {
  if (auto existing = load_existing(); !existing || *existing) {
    if (!existing) return unexpected(existing.error());
    return **existing;
  }
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) return unexpected(failure("impossibile creare la cartella di", file_, ec.value()));

  // Written whole into a private temporary file, then linked into place: a reader never sees a
  // partial key, and a key another process linked first wins.
  static std::atomic<unsigned> counter{0};
  fs::path tmp = file_;
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return unexpected(failure("impossibile creare la chiave", file_, errno));
  TokenKey key = random_token_key();
  int err = write_fully(fd, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::link(tmp.c_str(), file_.c_str()) != 0 && errno != EEXIST) err = errno;
  ::unlink(tmp.c_str());
  sodium_memzero(key.data(), key.size());
  if (err != 0) return unexpected(failure("impossibile creare la chiave", file_, err));

  auto stored = load_existing();
  if (!stored) return unexpected(stored.error());
  if (!*stored) return unexpected("file della chiave scomparso: " + file_.string());
  return **stored;
}

}  // namespace orvalin
