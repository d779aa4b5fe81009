#pragma once
// Helpers for the core tests: a temporary folder, files, and fakes for the key store and opener.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/key_store.hpp"
#include "core/url_opener.hpp"

namespace orvalin::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orv-core-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A key kept in memory; counts how often it was asked for.
class MemoryKeyStore final : public KeyStore {
 public:
  explicit MemoryKeyStore(unsigned char fill = 7) { key_.fill(fill); }
  Expected<TokenKey, std::string> load_or_create() override {
    ++loads;
    return key_;
  }
  std::atomic<int> loads{0};

 private:
  TokenKey key_{};
};

class FailingKeyStore final : public KeyStore {
 public:
  Expected<TokenKey, std::string> load_or_create() override {
    return unexpected(std::string("portachiavi bloccato"));
  }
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

}  // namespace orvalin::testing
