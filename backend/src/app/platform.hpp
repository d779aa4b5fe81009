#pragma once
#include <memory>

#include "core/audio_host.hpp"

#include "core/dispatch/dialogs.hpp"
#include "core/key_store.hpp"
#include "core/runtime/main_thread.hpp"
#include "core/url_opener.hpp"

namespace orvalin {

// The platform seams the assembly needs, answered by the window's shell or by the headless
// runner; the events go through the application handle that the shell hands over.
struct Platform {
  std::shared_ptr<UrlOpener> opener;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<MainThread> main_thread;
  // Keeps the key that protects the account token at rest.
  std::shared_ptr<KeyStore> key_store;
  // The sound system the player's output opens on; none: the player has no output.
  std::shared_ptr<AudioHost> audio_host;
};

}  // namespace orvalin
