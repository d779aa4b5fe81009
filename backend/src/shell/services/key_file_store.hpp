#pragma once
#include <filesystem>
#include <optional>

#include "core/key_store.hpp"

namespace orvalin {

// The key in a file only its owner can read, for desktops without a Secret Service.
class KeyFileStore final : public KeyStore {
 public:
  explicit KeyFileStore(std::filesystem::path file) : file_(std::move(file)) {}
  Expected<TokenKey, std::string> load_or_create() override;
  // The stored key; nullopt when there is no file yet.
  Expected<std::optional<TokenKey>, std::string> load_existing() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace orvalin
