#pragma once
// Fakes for the key store and the opener, and process and file-mode helpers, for every area's tests.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/key_store.hpp"
#include "core/url_opener.hpp"
#include "temp_dir.hpp"

namespace orvalin::testing {

// A key kept in memory; counts how often it was asked for.
class MemoryKeyStore final : public KeyStore {
 public:
  explicit MemoryKeyStore(unsigned char fill = 7) { key_.fill(fill); }
  KeySearch find_keys() override {
    ++loads;
    return KeySearch{{key_}, std::nullopt};
  }
  Expected<TokenKey, std::string> create_key() override { return unexpected(std::string("a key is already there")); }
  std::atomic<int> loads{0};

 private:
  TokenKey key_{};
};

// A store that cannot be asked now (a locked keyring); counts the searches.
class FailingKeyStore final : public KeyStore {
 public:
  KeySearch find_keys() override {
    ++searches;
    return KeySearch{{}, std::string("portachiavi bloccato")};
  }
  Expected<TokenKey, std::string> create_key() override {
    ++creations;
    return unexpected(std::string("never asked"));
  }
  std::atomic<int> searches{0};
  std::atomic<int> creations{0};
};

// A store that holds nothing yet and makes keys on request.
class EmptyKeyStore final : public KeyStore {
 public:
  KeySearch find_keys() override {
    if (made) return KeySearch{{*made}, std::nullopt};
    return {};
  }
  Expected<TokenKey, std::string> create_key() override {
    ++creations;
    made = random_token_key();
    return *made;
  }
  std::optional<TokenKey> made;
  std::atomic<int> creations{0};
};

class FakeUrlOpener final : public UrlOpener {
 public:
  std::optional<std::string> open(const std::string& url) override {
    opened.push_back(url);
    return failure;
  }
  std::vector<std::string> opened;
  std::optional<std::string> failure;
};

// Forks one process per body, all let go at the same moment; while they run, `meanwhile` is called
// over and over in this process. Answers each child's exit status (the body's result, 0 for success).
inline std::vector<int> run_in_processes(const std::vector<std::function<int()>>& bodies,
                                         const std::function<void()>& meanwhile = {}) {
  int gate[2];
  if (::pipe(gate) != 0) return {};
  std::vector<pid_t> children;
  for (const auto& body : bodies) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)::read(gate[0], &c, 1);  // returns at end of file, when the parent lets go
      ::_exit(body());
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<int> status(children.size(), -1);
  std::size_t running = children.size();
  while (running > 0) {
    if (meanwhile) meanwhile();
    for (std::size_t i = 0; i < children.size(); ++i) {
      int st = 0;
      if (status[i] == -1 && ::waitpid(children[i], &st, meanwhile ? WNOHANG : 0) == children[i]) {
        status[i] = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        --running;
      }
    }
  }
  return status;
}

// Sets the umask to 0 for a test, so that modes show what the code asked for.
class OpenUmask {
 public:
  OpenUmask() : old_(::umask(0)) {}
  ~OpenUmask() { ::umask(old_); }
  OpenUmask(const OpenUmask&) = delete;
  OpenUmask& operator=(const OpenUmask&) = delete;

 private:
  mode_t old_;
};

inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace orvalin::testing
