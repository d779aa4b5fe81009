#pragma once
// The messages the rest of the back end sends to the audio thread. Items travel by value.
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "model/records/player.hpp"

namespace orvalin {

struct PlayTracks {
  std::vector<QueueItem> tracks;
  std::size_t start_index = 0;
  bool autoplay = true;
};
struct Play {};
struct Pause {};
struct Next {};
struct Previous {};
struct Seek {
  double position_secs = 0.0;
};
struct SetVolume {
  float volume = 1.0f;  // expected 0 to 1
};
struct PlayQueueIndex {
  std::size_t index = 0;
};
struct Enqueue {
  QueueItem item;  // keeps the manual flag its sender chose
};
struct PlayNext {
  QueueItem item;  // the sender sets manual
};
struct MoveQueueItem {
  std::size_t from = 0;
  std::size_t to = 0;
};
struct ClearQueue {};
struct SetSleepTimer {
  std::uint32_t minutes = 0;
};
struct CancelSleepTimer {};

// The alternatives are in the order of their kind numbers (index() is the kind).
using PlayerCommand = std::variant<PlayTracks, Play, Pause, Next, Previous, Seek, SetVolume, PlayQueueIndex,
                                   Enqueue, PlayNext, MoveQueueItem, ClearQueue, SetSleepTimer, CancelSleepTimer>;

}  // namespace orvalin
