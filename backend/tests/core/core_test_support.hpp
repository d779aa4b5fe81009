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

}  // namespace orvalin::testing
