/*
 * Runs the audio adjustments in place over the output's frames and keeps a saved copy of their
 * state for each slot. process() compares the packed settings with those last read and refreshes
 * the filters first when they differ. Levels arrive through on_level() and wait until take_level()
 * collects them.
 */
#include "player/output_adjuster.hpp"

#include <algorithm>

#include "player/audio_adjustments.hpp"

namespace orvalin {

// At least one slot is kept, because save() and restore() take the slot number modulo the size of
// saved_.
OutputAdjuster::OutputAdjuster(StreamConfig output, std::size_t slots, std::shared_ptr<LevelFollower> follower)
    : channels_(std::max<std::uint16_t>(output.channels, 1)),
      adjust_(std::make_unique<Layout>(output), std::move(follower)),
      saved_(std::max<std::size_t>(slots, 1)),
      read_settings_(~std::uint64_t{0}) {
  adjust_.listen_to_level(this);
}

void OutputAdjuster::process(float* frames, std::size_t count) noexcept {
  // Settings changed since they were last read (also between the stage's making and the first
  // frame): taken before these frames, not at the next refresh.
  if (const std::uint64_t now = settings(); now != read_settings_) {
    read_settings_ = now;
    adjust_.update_adjustment_filters();
  }
  try {
    adjust_.process_in_place(frames, count * channels_);
  } catch (...) {
    // The adjustments allocate and throw nothing.
  }
}

void OutputAdjuster::save(std::size_t slot) noexcept {
  adjust_.take_follower();
  saved_[slot % saved_.size()] = adjust_.state();
}

// The filters are refreshed after the state is put back, since it may have been saved under other
// settings.
void OutputAdjuster::restore(std::size_t slot) noexcept {
  if (const auto& saved = saved_[slot % saved_.size()]) adjust_.restore(*saved);
  read_settings_ = settings();
  adjust_.update_adjustment_filters();
}

// Hands out each reading once; a newer one replaces a reading not yet collected.
bool OutputAdjuster::take_level(float& peak, float& rms) noexcept {
  if (!has_level_) return false;
  has_level_ = false;
  peak = peak_;
  rms = rms_;
  return true;
}

std::uint64_t OutputAdjuster::settings() const noexcept {
  const Regolazioni a = AUDIO_ADJUSTMENTS.load();
  // Example: spazialita 1, bassi 2, chiarezza 0 and livello off pack to 1 + 2 * 65536 = 131073.
  return std::uint64_t{a.spazialita} | std::uint64_t{a.bassi} << 16 | std::uint64_t{a.chiarezza} << 32 |
         std::uint64_t{a.livello ? 1u : 0u} << 48;
}

void OutputAdjuster::measure(const float* frames, std::size_t count, LevelSum& into) const noexcept {
  AdjustmentSource::measure(frames, count * channels_, static_cast<std::uint16_t>(channels_), into);
}

void OutputAdjuster::source_starts(const LevelSum& lead) noexcept { adjust_.begin_track(lead); }

void OutputAdjuster::on_level(float peak, float rms) noexcept {
  peak_ = peak;
  rms_ = rms;
  has_level_ = true;
}

}  // namespace orvalin
