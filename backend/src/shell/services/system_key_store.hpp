#pragma once
#include <memory>

#include "core/data_dirs.hpp"
#include "core/key_store.hpp"

namespace orvalin {

// The Secret Service when one answers, else a 0600 key file in the local data folder. A key
// already kept in either place is preferred to making a new one, so a token protected in an
// earlier session (with or without a keyring) still opens. `dirs` must outlive the store.
std::shared_ptr<KeyStore> make_system_key_store(const DataDirs& dirs);

// The key file's name in the local data folder.
inline constexpr const char* kTokenKeyFileName = "token.key";

}  // namespace orvalin
