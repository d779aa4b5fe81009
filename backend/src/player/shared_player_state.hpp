#pragma once
#include <mutex>

#include "model/records/player.hpp"

namespace orvalin {

// The player state shared by the handle and the audio thread; one mutex guards all of it.
struct SharedPlayerState {
  std::mutex mutex;
  PlayerState state;
};

}  // namespace orvalin
