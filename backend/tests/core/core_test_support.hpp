#pragma once
// Helpers for the core tests: fakes for the key store and opener (the temporary folder is shared).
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
#include "temp_dir.hpp"

namespace orvalin::testing {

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
