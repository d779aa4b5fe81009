/*
 * Plain records, most of them paired with a describe overload that ties JSON keys to members and
 * returns one static description, built on the first call. PlayerState is the source: the two from
 * functions copy parts of it into payloads, which therefore stay as they were when the state moves
 * on. The smaller payloads are filled in directly. PlaybackStatus gets its JSON form from the
 * Codec specialisation at the end, which turns it into a lower-case word.
 */
#pragma once
// The player's shared state and everything the player tells the page. These are written only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/json/record.hpp"

namespace orvalin {

enum class PlaybackStatus { Stopped, Playing, Paused };

// One entry of the queue, the history or the current track.
struct QueueItem {
  std::string id;
  std::string title;
  std::string artist;
  std::filesystem::path path;  // never serialised
  std::optional<std::string> cover;
  double duration_secs = 0.0;
  bool manual = false;
  bool remote = false;  // the file comes from the server; never serialised

  // Compares path and remote as well, so two items that give the same JSON can still be unequal.
  bool operator==(const QueueItem&) const = default;
};

inline const auto& describe(json::Tag<QueueItem>) {
  using json::field;
  // The keys are spelled out apart from the member names, so renaming a member leaves the JSON
  // alone, while changing a key here changes what the page receives.
  static const auto type = json::record<QueueItem>(
      "QueueItem", field("id", &QueueItem::id), field("title", &QueueItem::title),
      field("artist", &QueueItem::artist), field("durationSecs", &QueueItem::duration_secs),
      field("cover", &QueueItem::cover), field("manual", &QueueItem::manual));
  return type;
}

// A track whose file cannot be opened yet.
struct PendingTrack {
  std::string track_id;
  // A steady clock, so a change of the system time does not stretch or shorten the wait measured
  // from here.
  std::chrono::steady_clock::time_point since;  // the first failed attempt for this id

  bool operator==(const PendingTrack&) const = default;
};

// The shared player state; the snapshot writes only the fields the page reads.
struct PlayerState {
  // Empty is a state of its own, so index 0 can stand for the first entry of the queue.
  std::optional<std::size_t> current_index;
  std::vector<QueueItem> queue;
  std::vector<QueueItem> history;  // oldest first, at most 50
  // A full copy rather than a reference into queue, so editing or clearing the queue leaves it
  // intact. Nothing in this struct keeps it in step with current_index; code that changes one has
  // to see to the other.
  std::optional<QueueItem> current_track;
  std::optional<PendingTrack> pending;
  double position_secs = 0.0;
  double duration_secs = 0.0;
  float volume = 1.0f;
  std::uint32_t consecutive_failures = 0;
  bool loaded = false;
  PlaybackStatus status = PlaybackStatus::Stopped;

  // Every member counts, position_secs and history included, so two states a moment apart in the
  // same track are unequal.
  bool operator==(const PlayerState&) const = default;
};

inline const auto& describe(json::Tag<PlayerState>) {
  using json::field;
  // history, pending, consecutive_failures and loaded stay out of the snapshot. A new member
  // reaches the page only once it is given a field here.
  static const auto type = json::record<PlayerState>(
      "PlayerState", field("status", &PlayerState::status), field("currentTrack", &PlayerState::current_track),
      field("positionSecs", &PlayerState::position_secs), field("durationSecs", &PlayerState::duration_secs),
      field("volume", &PlayerState::volume), field("queue", &PlayerState::queue),
      field("currentIndex", &PlayerState::current_index));
  return type;
}

struct StateChangedPayload {
  PlaybackStatus status = PlaybackStatus::Stopped;
  std::optional<QueueItem> current_track;
  double position_secs = 0.0;
  double duration_secs = 0.0;
  float volume = 1.0f;
  bool buffering = false;  // playing while the current file is not open yet

  static StateChangedPayload from(const PlayerState& s) {
    // The values fill the members in declaration order. position_secs and duration_secs are both
    // doubles, so swapping them in the struct would still compile and send each under the other's
    // key. The last value is buffering: Playing with loaded false gives true, while Paused or
    // Stopped with loaded false gives false.
    return {s.status, s.current_track, s.position_secs, s.duration_secs, s.volume,
            s.status == PlaybackStatus::Playing && !s.loaded};
  }
};

inline const auto& describe(json::Tag<StateChangedPayload>) {
  using json::field;
  using P = StateChangedPayload;
  static const auto type = json::record<P>(
      "StateChangedPayload", field("status", &P::status), field("currentTrack", &P::current_track),
      field("positionSecs", &P::position_secs), field("durationSecs", &P::duration_secs),
      field("volume", &P::volume), field("buffering", &P::buffering));
  return type;
}

struct QueueChangedPayload {
  std::vector<QueueItem> queue;
  std::optional<std::size_t> current_index;

  // Copies the whole queue, so the cost of building this payload grows with the queue's length.
  static QueueChangedPayload from(const PlayerState& s) { return {s.queue, s.current_index}; }
};

inline const auto& describe(json::Tag<QueueChangedPayload>) {
  using json::field;
  static const auto type =
      json::record<QueueChangedPayload>("QueueChangedPayload", field("queue", &QueueChangedPayload::queue),
                                        field("currentIndex", &QueueChangedPayload::current_index));
  return type;
}

// Carries the position alone, so sending one does not copy the current track or the queue as the
// larger payloads do.
struct PositionTickPayload {
  double position_secs = 0.0;
};

inline const auto& describe(json::Tag<PositionTickPayload>) {
  static const auto type = json::record<PositionTickPayload>(
      "PositionTickPayload", json::field("positionSecs", &PositionTickPayload::position_secs));
  return type;
}

struct PlaybackFailedPayload {
  std::string title;
  std::string message;
};

inline const auto& describe(json::Tag<PlaybackFailedPayload>) {
  using json::field;
  static const auto type = json::record<PlaybackFailedPayload>(
      "PlaybackFailedPayload", field("title", &PlaybackFailedPayload::title),
      field("message", &PlaybackFailedPayload::message));
  return type;
}

struct TrackCachedPayload {
  std::string track_id;
};

inline const auto& describe(json::Tag<TrackCachedPayload>) {
  static const auto type =
      json::record<TrackCachedPayload>("TrackCachedPayload", json::field("trackId", &TrackCachedPayload::track_id));
  return type;
}

// The level meter's last reading.
struct AudioLevel {
  float picco = 0.0f;
  float rms = 0.0f;

  bool operator==(const AudioLevel&) const = default;
};

inline const auto& describe(json::Tag<AudioLevel>) {
  using json::field;
  static const auto type =
      json::record<AudioLevel>("AudioLevel", field("picco", &AudioLevel::picco), field("rms", &AudioLevel::rms));
  return type;
}

struct OfflineQueueStatus {
  bool enabled = false;
  std::uint64_t ready = 0;
  std::uint64_t window = 0;

  // Compares all three members, so a change in ready alone already makes two readings differ.
  bool operator==(const OfflineQueueStatus&) const = default;
};

inline const auto& describe(json::Tag<OfflineQueueStatus>) {
  using json::field;
  static const auto type = json::record<OfflineQueueStatus>(
      "OfflineQueueStatus", field("enabled", &OfflineQueueStatus::enabled),
      field("ready", &OfflineQueueStatus::ready), field("window", &OfflineQueueStatus::window));
  return type;
}

}  // namespace orvalin

namespace orvalin::json {

// Offers write and no read, so code that tries to parse a PlaybackStatus through this
// specialisation does not compile.
template <>
struct Codec<PlaybackStatus> {
  static void write(Writer& w, PlaybackStatus s) {
    // Each enumerator needs its own case, as there is no default. A status without one would write
    // nothing, leaving the key before it without a value and the JSON broken.
    switch (s) {
      case PlaybackStatus::Stopped: w.string("stopped"); return;
      case PlaybackStatus::Playing: w.string("playing"); return;
      case PlaybackStatus::Paused: w.string("paused"); return;
    }
  }
};

}  // namespace orvalin::json
