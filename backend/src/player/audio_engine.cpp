#include "player/audio_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "core/log.hpp"
#include "player/adjustment_source.hpp"
#include "player/output_adjuster.hpp"
#include "player/audio_adjustments.hpp"
#include "player/queue_rules.hpp"

namespace orvalin {
namespace {

using std::chrono::seconds;

constexpr const char* kSkippedMessage = "Brano saltato: non si e' riusciti a scaricarlo.";
constexpr const char* kPausedMessage = "I brani non arrivano dal server: riproduzione in pausa. Controlla la connessione.";
constexpr int kRemoteRetrySecs = 20;
constexpr int kLocalRetrySecs = 1;
constexpr int kGraceSecs = 5;
constexpr int kDevicePollSecs = 1;
constexpr int kStallSecs = 2;
constexpr double kStallMoveSecs = 0.05;
constexpr double kSeekBackAboveSecs = 1.0;
constexpr int kSeekBackAttempts = 15;
constexpr auto kSeekBackPause = std::chrono::milliseconds(20);
// The largest position the sink's clock holds; a larger seek lands there.
constexpr double kMaxPositionSecs = 9.0e9;
// While the next track's first frame has not reached the stream yet, it is looked for this often.
constexpr auto kHandoverPoll = std::chrono::milliseconds(20);

// The queue's index of the item heard `steps` tracks after the current one: skip_to_next takes each
// one heard out of the queue and goes on at its place, from the start after the last, so the items
// after the current one come in order, then those before it.
std::optional<std::size_t> upcoming_index(std::size_t size, std::optional<std::size_t> current, std::size_t steps) {
  if (!current || *current >= size || steps >= size) return std::nullopt;
  return (*current + steps) % size;
}

long long whole_seconds(Clock::duration d) { return std::chrono::duration_cast<seconds>(d).count(); }

// The length of a track the library could not time (a free-format MP3): the one its stream states.
std::optional<double> untimed_length(const QueueItem& item, const Decoder& decoder) {
  if (item.duration_secs > 0.0) return std::nullopt;
  return decoder.header_length_secs();
}

// The meter shows what the output plays, published by the stream thread as it plays it.
void store_level(float peak, float rms) noexcept { AUDIO_LEVEL.store(peak, rms); }

}  // namespace

AudioEngine::AudioEngine(AppHandle app, std::shared_ptr<SharedPlayerState> state, EngineEnvironment env)
    : app_(std::move(app)),
      shared_(std::move(state)),
      env_(std::move(env)),
      clock_(*env_.clock),
      stream_error_(std::make_shared<std::atomic<bool>>(false)) {}

AudioEngine::~AudioEngine() { AUDIO_ADJUSTMENTS.unwatch(this); }

void AudioEngine::on_adjustments(void* context) noexcept {
  auto* self = static_cast<AudioEngine*>(context);
  self->adjustments_changed_.store(true, std::memory_order_relaxed);
  try {
    if (self->wake_) self->wake_();
  } catch (...) {
    // Heard at the output's next request instead.
  }
}

bool AudioEngine::start(std::uint32_t output_rate) {
  output_rate_ = output_rate;
  if (!env_.host) {
    log::error(kEngineLogTarget, "inizializzazione output audio fallita: nessun sistema audio disponibile");
    return false;
  }
  auto opened = open_output(*env_.host, output_rate_, stream_error_);
  if (!opened) {
    log::error(kEngineLogTarget, fmt::format("inizializzazione output audio fallita: {}", opened.error()));
    return false;
  }
  output_ = std::move(*opened);
  corked_ = true;
  sink_ = new_sink(1.0f);
  AUDIO_ADJUSTMENTS.watch(&AudioEngine::on_adjustments, this);
  known_device_name_ = default_output_name(*env_.host);
  last_device_poll_ = clock_.now();
  stall_probe_.reset();
  last_reopen_.reset();
  sleep_deadline_.reset();
  return true;
}

void AudioEngine::apply(PlayerCommand command) {
  Events events;
  {
    std::lock_guard lock(shared_->mutex);
    events = apply_locked(shared_->state, std::move(command));
  }
  applied(events);
}

void AudioEngine::apply_moves(std::span<const MoveQueueItem> moves) {
  {
    std::lock_guard lock(shared_->mutex);
    queue_rules::move_all(QueueFields::of(shared_->state), moves);
  }
  applied({false, true});
}

void AudioEngine::applied(Events events) {
  if (events.queue) keep_handover_next();
  finish_load();
  sync_cork();
  // Outside the state's lock, like the cork: the stream takes the sound server's.
  if (std::exchange(sound_changed_, false)) output_.stream->take_new_settings();
  if (events.state) emit_state_changed();
  if (events.queue) {
    queue_changed();
  } else {
    flush_queue_event();
  }
}

std::shared_ptr<Sink> AudioEngine::new_sink(float volume) {
  std::shared_ptr<Sink> sink = output_.mixer->new_sink();
  sink->set_level_out(&store_level);
  sink->set_on_ended(wake_);
  // The adjustments run where the sound leaves the sink, so that a change reaches it at once.
  sink->set_output_stage(std::make_unique<OutputAdjuster>(output_.mixer->config(), sink->history_slots(), level_follower_));
  sink->set_volume(volume);
  return sink;
}

void AudioEngine::jumped() { jumped_ = true; }

void AudioEngine::sync_cork() {
  bool run = false;
  {
    std::lock_guard lock(shared_->mutex);
    run = shared_->state.status == PlaybackStatus::Playing && shared_->state.loaded;
  }
  // What the stream holds from before a jump is dropped, so that the jump is heard at once.
  const bool jumped = std::exchange(jumped_, false);
  if (!run) {
    if (!corked_) output_.stream->set_corked(true);
    corked_ = true;
    if (jumped) output_.stream->discard_queued();
  } else {
    if (jumped) output_.stream->discard_queued();
    if (corked_) output_.stream->set_corked(false);
    corked_ = false;
  }
}

AudioEngine::Events AudioEngine::apply_locked(PlayerState& s, PlayerCommand&& command) {
  auto q = QueueFields::of(s);
  return std::visit(
      [&](auto&& c) -> Events {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, PlayTracks>) {
          if (queue_rules::replace(q, std::move(c.tracks), c.start_index) == QueueOutcome::Load) {
            begin_load(s, c.autoplay);
          } else {
            stop_and_reset(s);
          }
          return {true, true};
        } else if constexpr (std::is_same_v<C, Play>) {
          if (s.current_index) {
            sink_->play();
            s.status = PlaybackStatus::Playing;
          }
          return {true, false};
        } else if constexpr (std::is_same_v<C, Pause>) {
          sink_->pause();
          reset_audio_level();
          s.status = PlaybackStatus::Paused;
          return {true, false};
        } else if constexpr (std::is_same_v<C, Next>) {
          skip_to_next(s);
          return {true, true};
        } else if constexpr (std::is_same_v<C, Previous>) {
          const auto [state, queue] = skip_to_previous(s);
          return {state, queue};
        } else if constexpr (std::is_same_v<C, Seek>) {
          // Not greater than 0 also catches NaN; a position past the sink's clock is clamped.
          const double p = c.position_secs > 0.0 ? std::min(c.position_secs, kMaxPositionSecs) : 0.0;
          if (!sink_plays_current()) {
            // The sink's latest order is another track's now: the current one goes in again.
            begin_load(s, s.status == PlaybackStatus::Playing, p);
          } else {
            (void)sink_->try_seek(p);
            jumped();
            mark_track_start(p);
          }
          if (opening_) opening_->start_secs = p;  // the file still opening starts there
          s.position_secs = p;
          return {true, false};
        } else if constexpr (std::is_same_v<C, SetVolume>) {
          // NaN is taken as silence rather than handed to the sink.
          const float v = std::isnan(c.volume) ? 0.0f : std::clamp(c.volume, 0.0f, 1.0f);
          sink_->set_volume(v * v);
          s.volume = v;
          sound_changed_ = true;
          return {true, false};
        } else if constexpr (std::is_same_v<C, PlayQueueIndex>) {
          if (queue_rules::select(q, c.index) == QueueOutcome::Load) begin_load(s, true);
          return {true, true};
        } else if constexpr (std::is_same_v<C, Enqueue>) {
          queue_rules::enqueue(q, std::move(c.item));
          return {false, true};
        } else if constexpr (std::is_same_v<C, PlayNext>) {
          queue_rules::play_next(q, std::move(c.item));
          return {false, true};
        } else if constexpr (std::is_same_v<C, MoveQueueItem>) {
          queue_rules::move(q, c.from, c.to);
          return {false, true};
        } else if constexpr (std::is_same_v<C, ClearQueue>) {
          if (queue_rules::clear(q) == QueueOutcome::Stop) stop_and_reset(s);
          return {true, true};
        } else if constexpr (std::is_same_v<C, SetSleepTimer>) {
          // Saturates instead of overflowing the clock for a very long timer; compared in minutes,
          // as converted first a long timer would not fit the clock's ticks.
          const Clock::time_point now = clock_.now();
          const auto room = std::chrono::duration_cast<std::chrono::minutes>(Clock::time_point::max() - now);
          const std::chrono::minutes wanted(c.minutes);
          sleep_deadline_ = wanted < room ? now + std::chrono::duration_cast<Clock::duration>(wanted)
                                          : Clock::time_point::max();
          return {};
        } else {
          static_assert(std::is_same_v<C, CancelSleepTimer>);
          sleep_deadline_.reset();
          return {};
        }
      },
      std::move(command));
}

void AudioEngine::begin_load(PlayerState& s, bool autoplay, double start_secs) {
  if (!s.current_index || *s.current_index >= s.queue.size()) return;
  const QueueItem& item = s.queue[*s.current_index];
  sink_->stop();
  jumped();
  handovers_.clear();
  mark_track_start(start_secs);
  s.loaded = false;
  loaded_damage_.reset();
  loaded_length_.reset();
  s.status = autoplay ? PlaybackStatus::Playing : PlaybackStatus::Paused;
  s.position_secs = 0.0;
  s.duration_secs = item.duration_secs;
  s.current_track = item;
  load_job_ = LoadJob{item, autoplay, start_secs};
}

std::shared_ptr<PendingOpen> AudioEngine::open_for(const QueueItem& item, bool& fresh) {
  fresh = false;
  std::optional<Opening> running = std::exchange(opening_, std::nullopt);
  // An open of this file still running is waited for, not started again beside it.
  if (running && running->item.id == item.id && running->open->path() == item.path) return running->open;
  fresh = true;
  if (ahead_ && ahead_->id() == item.id && ahead_->path() == item.path) {
    std::shared_ptr<PendingOpen> ahead = std::exchange(ahead_, nullptr);
    // One that failed ahead is tried again now: the file may have come since.
    if (ahead->usable()) return ahead;
  }
  return start_open(env_.open_track, item.path, item.id, item.remote, wake_);
}

bool AudioEngine::finish_load() {
  if (!load_job_) return false;
  const LoadJob job = std::move(*load_job_);
  load_job_.reset();
  // Opening reads the file: never under the state lock, so that a snapshot never waits on it, and
  // never for long on this thread, so that commands are applied while a file will not open.
  bool fresh = false;
  std::shared_ptr<PendingOpen> open = open_for(job.item, fresh);
  const bool opened = open->wait_for(fresh ? env_.open_wait : std::chrono::milliseconds(0));

  std::lock_guard lock(shared_->mutex);
  PlayerState& s = shared_->state;
  // Paused before the append, so that nothing of a track loaded paused is heard.
  if (!job.autoplay) sink_->pause();
  if (!opened) {
    opening_ = Opening{job.item, std::move(open), job.start_secs};
    return complete_load(s, job.item, unexpected(std::string("il file non si apre ancora")));
  }
  const bool loaded = complete_load(s, job.item, open->take());
  if (loaded && job.start_secs > 0.0) {
    (void)sink_->try_seek(job.start_secs);
    mark_track_start(job.start_secs);
    s.position_secs = job.start_secs;
  }
  return loaded;
}

bool AudioEngine::complete_load(PlayerState& s, const QueueItem& item, DecoderResult decoder) {
  std::optional<std::string> failure;
  if (!decoder) {
    failure = std::move(decoder.error());
  } else {
    std::shared_ptr<DecodeDamage> damage = (*decoder)->damage();
    loaded_length_ = (*decoder)->scanned_length();
    // In the state the load announces.
    if (const std::optional<double> secs = untimed_length(item, **decoder)) {
      s.duration_secs = *secs;
      if (s.current_track) s.current_track->duration_secs = *secs;
    }
    if (auto appended = sink_->append(std::move(*decoder)); !appended) {
      failure = std::move(appended.error());
    } else {
      loaded_damage_ = std::move(damage);
      loaded_path_ = item.path.string();
      mark_track_start(0.0);
    }
  }
  if (failure) {
    log::warn(kEngineLogTarget, fmt::format("brano non ancora pronto {}: {}", item.path.string(), *failure));
    if (!s.pending || s.pending->track_id != item.id) s.pending = PendingTrack{item.id, clock_.now()};
    return false;
  }
  // The status, not the load's autoplay: a pause may have come while the file was opening.
  if (s.status == PlaybackStatus::Playing) {
    sink_->play();
  } else {
    sink_->pause();
  }
  s.loaded = true;
  s.pending.reset();
  s.consecutive_failures = 0;
  open_ahead(s);
  return true;
}

std::size_t AudioEngine::queued_that_follow(const PlayerState& s) const {
  std::size_t k = 0;
  for (; k < handovers_.size(); ++k) {
    const std::optional<std::size_t> at = upcoming_index(s.queue.size(), s.current_index, k + 1);
    if (!at || s.queue[*at].id != handovers_[k].item.id || s.queue[*at].path != handovers_[k].item.path) break;
  }
  return k;
}

std::optional<std::size_t> AudioEngine::index_after_queued(const PlayerState& s) const {
  if (queued_that_follow(s) < handovers_.size()) return std::nullopt;
  return upcoming_index(s.queue.size(), s.current_index, handovers_.size() + 1);
}

void AudioEngine::open_ahead(const PlayerState& s) {
  const std::optional<std::size_t> next = index_after_queued(s);
  if (!next) return;
  const QueueItem& item = s.queue[*next];
  if (ahead_ && ahead_->id() == item.id && ahead_->path() == item.path) return;
  // Its end wakes the loop: a track shorter than the output's buffer wants the next one soon.
  ahead_ = start_open(env_.open_track, item.path, item.id, item.remote, wake_);
}

void AudioEngine::woken() {
  if (adjustments_changed_.exchange(false, std::memory_order_relaxed)) output_.stream->take_new_settings();
  if (opening_ && opening_->open->done()) {
    const Opening done = std::move(*opening_);
    opening_.reset();
    bool loaded = false;
    {
      std::lock_guard lock(shared_->mutex);
      loaded = complete_load(shared_->state, done.item, done.open->take());
      if (loaded && done.start_secs > 0.0) {
        (void)sink_->try_seek(done.start_secs);
        mark_track_start(done.start_secs);
      }
    }
    sync_cork();
    if (loaded) emit_state_changed();
  }
  // The sink ran out: the next track goes in now, not at the next idle wake-up; the last one stops
  // once heard, at an idle wake-up.
  if (sink_->empty()) preroll_next();
  if (!handovers_.empty()) {
    listen();
    take_over_if_heard();
  }
}

bool AudioEngine::preroll_next() {
  std::lock_guard lock(shared_->mutex);
  PlayerState& s = shared_->state;
  if (s.status != PlaybackStatus::Playing || !s.loaded || !s.current_index || *s.current_index >= s.queue.size()) {
    return false;
  }
  const std::optional<std::size_t> next = index_after_queued(s);
  if (!next) return false;
  QueueItem item = s.queue[*next];
  open_ahead(s);
  // One that is not open yet, or failed, is loaded as usual once the current track has been heard.
  if (!ahead_ || ahead_->id() != item.id || ahead_->path() != item.path || !ahead_->done() || !ahead_->usable()) {
    return false;
  }
  DecoderResult decoder = std::exchange(ahead_, nullptr)->take();
  if (!decoder) return false;
  std::shared_ptr<DecodeDamage> damage = (*decoder)->damage();
  std::shared_ptr<ScannedLength> length = (*decoder)->scanned_length();
  // As a load does.
  if (const std::optional<double> secs = untimed_length(item, **decoder)) item.duration_secs = *secs;
  if (auto appended = sink_->append(std::move(*decoder)); !appended) {
    log::warn(kEngineLogTarget, fmt::format("brano non ancora pronto {}: {}", item.path.string(), appended.error()));
    return false;
  }
  sink_->play();
  handovers_.push_back(Handover{item, sink_->generation(), std::move(damage), std::move(length)});
  open_ahead(s);
  return true;
}

void AudioEngine::take_over_if_heard() {
  while (!handovers_.empty() && heard_.generation >= handovers_.front().generation) take_over_one();
}

void AudioEngine::take_over_one() {
  Handover next = std::move(handovers_.front());
  handovers_.pop_front();
  report_damage_of_ended_track();
  bool loaded = false;
  {
    std::lock_guard lock(shared_->mutex);
    PlayerState& s = shared_->state;
    queue_rules::skip_to_next(QueueFields::of(s));
    if (s.current_index && *s.current_index < s.queue.size() && s.queue[*s.current_index].id == next.item.id &&
        s.queue[*s.current_index].path == next.item.path) {
      // As a load of it leaves the state, without touching the sound already playing.
      s.loaded = true;
      s.pending.reset();
      s.consecutive_failures = 0;
      s.duration_secs = next.item.duration_secs;
      s.current_track = next.item;
      loaded_damage_ = std::move(next.damage);
      loaded_length_ = std::move(next.length);
      loaded_path_ = next.item.path.string();
      track_generation_ = next.generation;
      track_start_secs_ = 0.0;
      told_position_ = 0.0;
      s.position_secs = heard_position();
      open_ahead(s);
      loaded = true;
    } else if (s.current_index) {
      begin_load(s, s.status == PlaybackStatus::Playing);  // the queue changed under it: what it names plays
    } else {
      stop_and_reset(s);
    }
  }
  if (!loaded) finish_load();
  emit_state_changed();
  queue_changed();
  sync_cork();
}

void AudioEngine::keep_handover_next() {
  if (handovers_.empty()) return;
  {
    std::lock_guard lock(shared_->mutex);
    const PlayerState& s = shared_->state;
    // Those in the sink that still follow in the queue's order stay.
    const std::size_t keep = queued_that_follow(s);
    if (keep == handovers_.size()) return;
    // Only what comes after the end of the last one kept changes; the sound before it is untouched.
    sink_->take_back_from(handovers_[keep].generation);
    handovers_.erase(handovers_.begin() + static_cast<std::ptrdiff_t>(keep), handovers_.end());
    open_ahead(s);
  }
  // What now follows goes in at once when its file opens in time, before the end comes near.
  if (ahead_) ahead_->wait_for(env_.open_wait);
  preroll_next();
}

bool AudioEngine::sink_plays_current() const {
  return handovers_.empty() && sink_->generation() == track_generation_;
}

void AudioEngine::listen() {
  if (!output_.stream) return;
  output_.stream->report_unheard();
  heard_ = sink_->heard();
  heard_at_ = clock_.now();
}

double AudioEngine::heard_position() {
  // Nothing of the track's latest order heard yet: where that order starts.
  const double heard = heard_.generation >= track_generation_ ? heard_.position_secs : track_start_secs_;
  told_position_ = std::max(told_position_, heard);
  return told_position_;
}

void AudioEngine::mark_track_start(double secs) {
  track_generation_ = sink_->generation();
  track_start_secs_ = secs;
  told_position_ = secs;
}

void AudioEngine::run_due() {
  flush_queue_event();
  if (handovers_.empty()) return;
  listen();
  take_over_if_heard();
}

void AudioEngine::end_of_track() {
  report_damage_of_ended_track();
  {
    std::lock_guard lock(shared_->mutex);
    skip_to_next(shared_->state);
  }
  // What the stream still holds is the end of the track, still to be heard: no jump.
  jumped_ = false;
  finish_load();
  emit_state_changed();
  queue_changed();
}

void AudioEngine::stop_and_reset(PlayerState& s) {
  sink_->stop();
  handovers_.clear();
  mark_track_start(0.0);
  opening_.reset();
  jumped();
  loaded_damage_.reset();
  loaded_length_.reset();
  reset_audio_level();
  s.status = PlaybackStatus::Stopped;
  s.current_track.reset();
  s.loaded = false;
  s.position_secs = 0.0;
  s.duration_secs = 0.0;
  s.pending.reset();
}

void AudioEngine::skip_to_next(PlayerState& s) {
  if (queue_rules::skip_to_next(QueueFields::of(s)) == QueueOutcome::Load) {
    begin_load(s, true);
  } else {
    stop_and_reset(s);
  }
}

std::pair<bool, bool> AudioEngine::skip_to_previous(PlayerState& s) {
  switch (queue_rules::previous_target(QueueFields::of(s))) {
    case QueueOutcome::Restart:
      if (!sink_plays_current()) {
        begin_load(s, s.status == PlaybackStatus::Playing);
      } else {
        (void)sink_->try_seek(0.0);
        jumped();
        mark_track_start(0.0);
      }
      return {true, false};
    case QueueOutcome::Load:
      begin_load(s, true);
      return {true, true};
    default:
      return {false, false};
  }
}

void AudioEngine::report_damage_of_ended_track() {
  if (loaded_damage_ && loaded_damage_->raised()) {
    log::warn(kEngineLogTarget, fmt::format("brano interrotto prima della fine {}: {}", loaded_path_, loaded_damage_->text()));
  }
  loaded_damage_.reset();
}

void AudioEngine::housekeeping() {
  flush_queue_event();
  if (!corked_) listen();
  take_over_if_heard();
  if (sink_->empty()) preroll_next();
  enum class Found { Nothing, Failed, Ended, Tick, Retry };
  Found found = Found::Nothing;
  std::string failed_title;
  double tick_position = 0.0;
  bool length_learned = false;
  {
    std::lock_guard lock(shared_->mutex);
    PlayerState& s = shared_->state;
    // The library's length of a file without a length header is an estimate: the real one
    // replaces it once the decoder's scan has found it, also in the track shown beside it.
    if (s.loaded && loaded_length_) {
      if (const std::optional<double> secs = loaded_length_->secs()) {
        s.duration_secs = *secs;
        if (s.current_track) s.current_track->duration_secs = *secs;
        loaded_length_.reset();
        length_learned = true;
      }
    }
    if (s.status == PlaybackStatus::Playing && s.current_index && *s.current_index < s.queue.size()) {
      if (s.loaded) {
        // Without a next track in the sink behind it, a track ends once its end was heard.
        if (sink_->empty() && handovers_.empty() && heard_.ended && heard_.generation >= track_generation_) {
          found = Found::Ended;
        } else {
          s.position_secs = heard_position();
          tick_position = s.position_secs;
          found = Found::Tick;
        }
      } else {
        const int limit = s.current_track && s.current_track->remote ? kRemoteRetrySecs : kLocalRetrySecs;
        if (!s.pending || whole_seconds(clock_.now() - s.pending->since) < limit) {
          found = Found::Retry;
        } else {
          found = Found::Failed;
          failed_title = s.current_track ? s.current_track->title : std::string();
        }
      }
    }
  }

  if (length_learned) emit_state_changed();
  switch (found) {
    case Found::Retry: {
      {
        std::lock_guard lock(shared_->mutex);
        begin_load(shared_->state, true);
      }
      if (finish_load()) emit_state_changed();
      break;
    }
    case Found::Failed: {
      const char* message = kSkippedMessage;
      {
        std::lock_guard lock(shared_->mutex);
        PlayerState& s = shared_->state;
        s.consecutive_failures += 1;
        if (s.consecutive_failures > 2) {
          sink_->pause();
          s.status = PlaybackStatus::Paused;
          s.pending.reset();
          message = kPausedMessage;
        } else {
          skip_to_next(s);
        }
      }
      finish_load();
      app_.emit("player://playback-failed", PlaybackFailedPayload{failed_title, message});
      emit_state_changed();
      queue_changed();
      break;
    }
    case Found::Ended:
      end_of_track();
      break;
    case Found::Tick:
      app_.emit("player://position-tick", PositionTickPayload{tick_position});
      break;
    case Found::Nothing:
      break;
  }

  run_sleep_timer();
  run_watchdogs();
  sync_cork();
}

void AudioEngine::run_sleep_timer() {
  if (!sleep_deadline_ || clock_.now() < *sleep_deadline_) return;
  {
    std::lock_guard lock(shared_->mutex);
    sink_->pause();
    shared_->state.status = PlaybackStatus::Paused;
  }
  emit_state_changed();
  app_.emit_json("player://sleep-timer-fired", "null");
  sleep_deadline_.reset();
}

void AudioEngine::run_watchdogs() {
  const Clock::time_point now = clock_.now();
  if (last_reopen_ && whole_seconds(now - *last_reopen_) < kGraceSecs) return;
  bool reopen_wanted = stream_error_->load();

  if (whole_seconds(now - last_device_poll_) >= kDevicePollSecs) {
    last_device_poll_ = now;
    std::optional<std::string> name = default_output_name(*env_.host);
    if (name != known_device_name_) {
      log::info(kEngineLogTarget,
                fmt::format("uscita audio cambiata: {} -> {}", debug_form(known_device_name_), debug_form(name)));
      known_device_name_ = std::move(name);
      reopen_wanted = true;
    }
  }

  const PlaybackView view = playback_view();
  if (view.status == PlaybackStatus::Playing && view.loaded) {
    if (stall_probe_ && std::fabs(view.position_secs - stall_probe_->first) < kStallMoveSecs) {
      if (whole_seconds(now - stall_probe_->second) > kStallSecs) {
        log::warn(kEngineLogTarget,
                  fmt::format("posizione ferma a {:.1f}s: uscita audio non risponde", stall_probe_->first));
        // One reopen a pass: the stall's reopen also answers the other triggers.
        reopen_output();
        return;
      }
    } else {
      stall_probe_ = std::make_pair(view.position_secs, now);
    }
  } else {
    stall_probe_.reset();
  }
  if (reopen_wanted) reopen_output();
}

AudioEngine::PlaybackView AudioEngine::playback_view() {
  std::lock_guard lock(shared_->mutex);
  const PlayerState& s = shared_->state;
  return {s.status, s.loaded, s.position_secs, s.volume, s.current_index.has_value()};
}

void AudioEngine::reopen_output() {
  last_reopen_ = clock_.now();
  stall_probe_.reset();
  auto [status, loaded, position, volume, has_current] = playback_view();
  // The old stream's last sound heard is where the new one goes on.
  if (loaded) {
    output_.stream->cork_and_count_unheard();
    heard_ = sink_->heard();
    take_over_if_heard();
    position = heard_position();
  }
  stream_error_->exchange(false);
  auto opened = open_output(*env_.host, output_rate_, stream_error_);
  if (!opened) {
    log::error(kEngineLogTarget, fmt::format("riapertura dell'uscita audio fallita: {}", opened.error()));
    return;
  }
  // The old stream goes first, so that nothing pulls the old mixer when it goes.
  output_.stream.reset();
  OutputDevice old = std::exchange(output_, std::move(*opened));
  corked_ = true;
  std::shared_ptr<Sink> old_sink = std::exchange(sink_, new_sink(volume * volume));
  old_sink.reset();
  old.mixer.reset();
  heard_ = Sink::Heard{};
  handovers_.clear();
  mark_track_start(0.0);

  if (status == PlaybackStatus::Stopped || !has_current) return;
  {
    std::lock_guard lock(shared_->mutex);
    begin_load(shared_->state, status == PlaybackStatus::Playing);
  }
  finish_load();
  if (position > kSeekBackAboveSecs) {
    if (opening_) opening_->start_secs = position;
    for (int attempt = 0; attempt < kSeekBackAttempts; ++attempt) {
      if (sink_->try_seek(position)) {
        mark_track_start(position);
        break;
      }
      clock_.sleep_for(kSeekBackPause);
    }
    std::lock_guard lock(shared_->mutex);
    shared_->state.position_secs = position;
  }
  emit_state_changed();
}

void AudioEngine::emit_state_changed() {
  // A held queue event goes first: the page sees the changes in the order they were made.
  if (queue_event_held_) emit_queue_changed();
  std::lock_guard lock(shared_->mutex);
  app_.emit("player://state-changed", StateChangedPayload::from(shared_->state));
}

Clock::duration AudioEngine::queue_wait() const {
  if (!queue_event_held_ || !last_queue_event_) return kCommandWait;
  const Clock::duration left = *last_queue_event_ + queue_event_gap_ - clock_.now();
  return std::clamp<Clock::duration>(left, Clock::duration::zero(), kCommandWait);
}

Clock::duration AudioEngine::command_wait() const {
  Clock::duration wait = queue_wait();
  // Paused, the next track is not coming nearer.
  if (!handovers_.empty() && !corked_) {
    Clock::duration due = kHandoverPoll;
    if (heard_.secs_to_next) {
      due = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*heard_.secs_to_next)) -
            (clock_.now() - heard_at_);
    }
    wait = std::clamp<Clock::duration>(due, Clock::duration::zero(), wait);
  }
  return wait;
}

void AudioEngine::flush_queue_event() {
  if (queue_event_held_ && queue_wait() == Clock::duration::zero()) emit_queue_changed();
}

void AudioEngine::queue_changed() {
  if (last_queue_event_ && clock_.now() - *last_queue_event_ < queue_event_gap_) {
    queue_event_held_ = true;
    return;
  }
  emit_queue_changed();
}

void AudioEngine::emit_queue_changed() {
  queue_event_held_ = false;
  last_queue_event_ = clock_.now();
  QueueChangedPayload payload;
  {
    std::lock_guard lock(shared_->mutex);
    payload = QueueChangedPayload::from(shared_->state);
  }
  queue_event_gap_ = queue_event_gap(payload.queue.size());
  if (env_.prefetch) env_.prefetch(app_, payload.queue, payload.current_index);
  app_.emit("player://queue-changed", payload);
}

}  // namespace orvalin
