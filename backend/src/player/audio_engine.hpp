#pragma once
// The audio thread's state machine: commands, loading, timers, output watchdogs and events.
// engine_run drives it; tests drive it directly with a manual host and a fake clock.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "audio/decoder.hpp"
#include "audio/playback_sink.hpp"
#include "core/app_handle.hpp"
#include "player/adjustment_source.hpp"
#include "player/engine.hpp"
#include "player/output_device.hpp"
#include "player/track_opener.hpp"

namespace orvalin {

inline constexpr auto kCommandWait = std::chrono::milliseconds(250);
// Queue events come at most once a gap: each carries the whole queue, which the page reads
// again, so a burst of changes (a shuffle's thousands of moves) is told as one event a gap, with
// the queue as it is at the gap's end. The gap grows with the queue, so that reading it stays a
// small share of the page's time.
constexpr Clock::duration queue_event_gap(std::size_t items) {
  return std::clamp<Clock::duration>(std::chrono::microseconds(50) * static_cast<long long>(items),
                                     std::chrono::milliseconds(100), std::chrono::seconds(1));
}

class AudioEngine {
 public:
  AudioEngine(AppHandle app, std::shared_ptr<SharedPlayerState> state, EngineEnvironment env);
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // Opens the output; false, with the error logged, when it cannot.
  bool start(std::uint32_t output_rate);
  // Applies one command under the state lock, then emits its events.
  void apply(PlayerCommand command);
  // MoveQueueItem commands in a row, as one change of the queue.
  void apply_moves(std::span<const MoveQueueItem> moves);
  // What runs when a wait for a command times out.
  void housekeeping();
  // How long to wait for a command: kCommandWait, or until a held queue event is due, or until the
  // next track, already in the sink, is to be heard.
  Clock::duration command_wait() const;
  // Emits the held queue event once it is due.
  void flush_queue_event();
  // What runs when a wait shorter than kCommandWait ends: the held queue event, the next track once
  // its first sample is heard.
  void run_due();
  // What runs when another thread wakes the loop: an open that has finished is taken in, a change
  // of the adjustments handed to the output.
  void woken();
  // How the helpers that open files wake the loop.
  void set_waker(std::function<void()> wake) { wake_ = std::move(wake); }

  std::uint32_t output_rate() const { return output_rate_; }
  Sink& sink() { return *sink_; }

 private:
  struct Events {
    bool state = false;
    bool queue = false;
  };

  static void on_adjustments(void* context) noexcept;

  // The few fields the watchdogs and the reopen read.
  struct PlaybackView {
    PlaybackStatus status;
    bool loaded;
    double position_secs;
    float volume;
    bool has_current;
  };

  PlaybackView playback_view();
  Events apply_locked(PlayerState& s, PlayerCommand&& command);
  // After the lock is let go: what a command started, then its events.
  void applied(Events events);
  // Under the state lock: the current item becomes the track shown, not yet loaded; it is to start
  // at `start_secs`.
  void begin_load(PlayerState& s, bool autoplay, double start_secs = 0.0);
  // After the lock is let go: opens the file begun, then loads it under the lock. True when loaded.
  // A file that has not opened within the environment's open_wait is not ready yet; its open goes
  // on meanwhile.
  bool finish_load();
  // Under the lock: appends what the open gave, or counts the file as not ready.
  bool complete_load(PlayerState& s, const QueueItem& item, DecoderResult decoder);
  std::shared_ptr<PendingOpen> open_for(const QueueItem& item, bool& fresh);
  void stop_and_reset(PlayerState& s);
  void skip_to_next(PlayerState& s);
  // The listener has heard the track's end and no next one is in the sink: the next one, or the
  // stop, and their events.
  void end_of_track();
  // The sink has taken all of what it holds: the track after it goes in behind, so that it follows
  // the end without a gap, however many tracks shorter than the output's buffer are still to be
  // heard before it, while the state still shows the track being heard. False when there is none
  // or its file is not open yet.
  bool preroll_next();
  // Once the first sample of a track queued behind is heard: it becomes the current one, and is
  // told, each in turn.
  void take_over_if_heard();
  void take_over_one();
  // After a change of the queue: the tracks in the sink behind the current one that no longer
  // follow are taken out, also from what the output holds, and what now follows goes in their
  // place; the current track plays on untouched.
  void keep_handover_next();
  // The sink's latest order is the current track's own.
  bool sink_plays_current() const;
  // Asks the stream how much it holds that is not heard, and reads what is heard.
  void listen();
  // The position heard in the current track, never behind one told before.
  double heard_position();
  // The sink's latest order is where the track shown plays from, starting at `secs`.
  void mark_track_start(double secs);
  // Under the lock: starts opening the item that is to follow the last one in the sink.
  void open_ahead(const PlayerState& s);
  // Under the lock: the queue's index of the item to go in behind the last one in the sink; none
  // when there is none or the queue no longer has those in the sink in that order.
  std::optional<std::size_t> index_after_queued(const PlayerState& s) const;
  // Under the lock: how many of those queued in the sink behind the current track still follow it
  // in the queue's order.
  std::size_t queued_that_follow(const PlayerState& s) const;
  std::pair<bool, bool> skip_to_previous(PlayerState& s);
  void report_damage_of_ended_track();

  // A sink on the open output's mixer, with the adjustments and the meter.
  std::shared_ptr<Sink> new_sink(float volume);
  // After a change of what plays: the stream is to drop what it holds from before.
  void jumped();
  // Corks the stream unless a loaded track is playing; then drops what it held before a jump.
  void sync_cork();

  void run_sleep_timer();
  void run_watchdogs();
  void reopen_output();

  void emit_state_changed();
  // Until the held queue event is due; kCommandWait without one.
  Clock::duration queue_wait() const;
  // At once, or held until a gap after the last queue event.
  void queue_changed();
  void emit_queue_changed();

  AppHandle app_;
  std::shared_ptr<SharedPlayerState> shared_;
  EngineEnvironment env_;
  Clock& clock_;

  std::uint32_t output_rate_ = 44100;
  StreamErrorFlag stream_error_;
  OutputDevice output_;
  std::shared_ptr<Sink> sink_;
  bool corked_ = true;
  bool jumped_ = false;
  bool sound_changed_ = false;  // the volume: heard at once, not at the output's next request
  std::atomic<bool> adjustments_changed_{false};  // ... the adjustments, told by their publisher

  std::optional<Clock::time_point> last_queue_event_;
  Clock::duration queue_event_gap_{};
  bool queue_event_held_ = false;

  std::optional<Clock::time_point> sleep_deadline_;
  Clock::time_point last_device_poll_{};
  std::optional<std::string> known_device_name_;
  std::optional<std::pair<double, Clock::time_point>> stall_probe_;
  std::optional<Clock::time_point> last_reopen_;

  struct LoadJob {
    QueueItem item;
    bool autoplay;
    double start_secs = 0.0;
  };
  std::optional<LoadJob> load_job_;
  // The current item's open that did not finish within open_wait, and where the track is to start.
  struct Opening {
    QueueItem item;
    std::shared_ptr<PendingOpen> open;
    double start_secs = 0.0;
  };
  std::optional<Opening> opening_;
  // The next item's open, started when the current one loaded, so that it is ready at the end.
  std::shared_ptr<PendingOpen> ahead_;
  // The next items, in the sink behind the end of the one still heard, in the order they play.
  struct Handover {
    QueueItem item;
    std::uint64_t generation = 0;  // the sink's order it plays in
    std::shared_ptr<DecodeDamage> damage;
    std::shared_ptr<ScannedLength> length;
  };
  std::deque<Handover> handovers_;
  // What the stream last said is heard, and when.
  Sink::Heard heard_;
  Clock::time_point heard_at_{};
  // The sink's order the track shown plays from, where it starts, and the last position told.
  std::uint64_t track_generation_ = 0;
  double track_start_secs_ = 0.0;
  double told_position_ = 0.0;
  std::function<void()> wake_;

  // The automatic level's state, carried from each track to the next.
  std::shared_ptr<LevelFollower> level_follower_ = std::make_shared<LevelFollower>();

  // What the loaded track's decoder reports when it ends early.
  std::shared_ptr<DecodeDamage> loaded_damage_;
  std::string loaded_path_;
  // The loaded track's real length, when its decoder has to scan the file for it.
  std::shared_ptr<ScannedLength> loaded_length_;
};

}  // namespace orvalin
