#pragma once
#include <memory>

#include "core/data_dirs.hpp"
#include "core/key_store.hpp"

namespace orvalin {

// The Secret Service when the desktop has one, else a 0600 key file in the local data folder.
// Keys kept in either place are all offered, so a token sealed in an earlier session (with or
// without a keyring) still opens; a new key is made only when neither place holds one and
// neither is unavailable, under a lock that makes a second process take the first one's key.
// `dirs` must outlive the store.
std::shared_ptr<KeyStore> make_system_key_store(const DataDirs& dirs);

// The key file's name in the local data folder.
inline constexpr const char* kTokenKeyFileName = "token.key";
// The lock held while a key is made, in the local data folder.
inline constexpr const char* kTokenKeyLockName = "token.key.lock";

}  // namespace orvalin
