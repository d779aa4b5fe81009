#pragma once
#include <filesystem>
#include <optional>

#include "core/key_store.hpp"

namespace orvalin {

// The key in a file only its owner can read, for desktops without a Secret Service.
class KeyFileStore final : public KeyStore {
 public:
  explicit KeyFileStore(std::filesystem::path file) : file_(std::move(file)) {}
  // The key when the file holds one; refused (unavailable, with a warning) unless it is a regular
  // file of this user with no group or other bits and exactly a key's size.
  KeySearch find_keys() override;
  Expected<TokenKey, std::string> create_key() override;
  // The stored key; nullopt when there is no file; an error when the file is refused.
  Expected<std::optional<TokenKey>, std::string> load_existing() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace orvalin
