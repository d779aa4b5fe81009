#pragma once
// How the engine changes the play queue, the history and the current index. Each rule changes
// only those fields (and the position, for Previous) and says what the engine must do next
// with the sound.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "model/records/player.hpp"
#include "player/player_command.hpp"

namespace orvalin {

enum class QueueOutcome {
  Load,     // load the item now at current_index
  Stop,     // stop the sink and reset the playback fields
  Restart,  // seek the sink to 0; the position is already 0
  None,     // the sound goes on as it was
};

inline constexpr std::size_t kHistoryLimit = 50;
inline constexpr double kRestartAfterSecs = 3.0;

// The fields the rules touch, borrowed from a PlayerState.
struct QueueFields {
  std::vector<QueueItem>& queue;
  std::vector<QueueItem>& history;
  std::optional<std::size_t>& current_index;
  double& position_secs;

  static QueueFields of(PlayerState& s) { return {s.queue, s.history, s.current_index, s.position_secs}; }
};

namespace queue_rules {

// PlayTracks: Load (with the command's autoplay) or Stop for an empty list.
QueueOutcome replace(QueueFields q, std::vector<QueueItem> tracks, std::size_t start_index);
// PlayQueueIndex: Load when the index is in range, else None.
QueueOutcome select(QueueFields q, std::size_t index);
// Enqueue: a manual item goes after the current one and the manual run that follows it.
QueueOutcome enqueue(QueueFields q, QueueItem item);
// PlayNext: right after the current item, or at the end with none.
QueueOutcome play_next(QueueFields q, QueueItem item);
QueueOutcome move(QueueFields q, std::size_t from, std::size_t to);
// MoveQueueItem commands in a row, with the result of the moves one by one: a shuffle's moves
// shift thousands of items each, so when they shift more than the queue holds they reorder
// indexes and then move each item once.
QueueOutcome move_all(QueueFields q, std::span<const MoveQueueItem> moves);
// ClearQueue: keeps the current item alone (None) or stops.
QueueOutcome clear(QueueFields q);
// Next and the end of a track: the current item goes to the history; wraps to the first.
QueueOutcome skip_to_next(QueueFields q);
// Where the item that skip_to_next would load stands now; none when it would stop.
std::optional<std::size_t> next_index(const std::vector<QueueItem>& queue, std::optional<std::size_t> current_index);
// Previous: None (nothing at all), Restart or Load.
QueueOutcome previous_target(QueueFields q);

}  // namespace queue_rules
}  // namespace orvalin
