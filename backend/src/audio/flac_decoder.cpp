// FLAC through libFLAC: every depth from 4 to 32 bits and every channel count it decodes,
// seeking to the exact sample. Files from the wild are taken at what their frames hold, not at
// what STREAMINFO says (which may be missing): each frame brings its own rate, layout and depth,
// the buffer grows to the block it is given, and a seek past the stated length goes by the
// frames themselves.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/decoder.hpp"

namespace orvalin {
namespace {

// The block size field holds up to 65,536.
constexpr std::size_t kMaxBlockFrames = 65536;
// The longest silence put in for frames lost to damage, at a time.
constexpr std::size_t kMaxGapFrames = kMaxBlockFrames;

class FlacDecoder final : public Decoder {
 public:
  FlacDecoder() : decoder_(FLAC__stream_decoder_new()) {}
  ~FlacDecoder() override {
    if (decoder_) FLAC__stream_decoder_delete(decoder_);
  }

  // `headerless`: the stream starts without the fLaC marker, found by its frame headers alone.
  Expected<void, std::string> start(const std::filesystem::path& path, bool headerless) {
    if (!decoder_) return unexpected(std::string("decodificatore FLAC non disponibile"));
    const auto status =
        FLAC__stream_decoder_init_file(decoder_, path.c_str(), &on_write, &on_metadata, &on_error, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
      return unexpected(std::string(FLAC__StreamDecoderInitStatusString[status]));
    }
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_)) {
      return unexpected(std::string("file FLAC non valido: ") +
                        FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder_)]);
    }
    // The first frame is decoded here, and sets the format: a file without one is refused now,
    // not played as silence.
    if (!refill()) {
      return unexpected(std::string("file FLAC senza audio leggibile: ") +
                        (damage_->raised() ? damage_->text() : std::string("nessun blocco")));
    }
    // Without the marker, a first frame that needed mending is more likely bytes that only look
    // like a frame header.
    if (headerless && damaged_before_audio_) return unexpected(std::string("file FLAC senza audio leggibile: blocco danneggiato"));
    return {};
  }

  SeekResult try_seek(double position_secs) override {
    drop_block();
    ended_ = false;
    const auto sample = static_cast<FLAC__uint64>(std::llround(std::max(0.0, position_secs) * rate_));
    continuous_ = false;  // the seek writes its first frame itself, wherever it lands
    if (FLAC__stream_decoder_seek_absolute(decoder_, sample)) return {};
    recover_from_failed_seek();
    // libFLAC does not seek past the length STREAMINFO states; the frames may hold more. Go to
    // the last stated sample and decode forward to the one asked for.
    const FLAC__uint64 stated = info_ ? info_->total_samples : 0;
    skip_to_ = sample;
    continuous_ = false;
    if (stated > 0 && sample >= stated && FLAC__stream_decoder_seek_absolute(decoder_, stated - 1)) {
      while (skip_to_ && FLAC__stream_decoder_get_state(decoder_) != FLAC__STREAM_DECODER_END_OF_STREAM) {
        if (!FLAC__stream_decoder_process_single(decoder_) || stop_) break;
      }
      if (skip_to_) {
        skip_to_.reset();
        ended_ = true;  // the stream ends before that sample: the track is over
      }
      return {};
    }
    skip_to_.reset();
    recover_from_failed_seek();
    return unexpected(std::string("ricerca nel file FLAC fallita"));
  }

 protected:
  bool refill_block() override {
    // A frame in a new format waits for the block before it to be handed out.
    if (!held_.empty()) {
      block_.swap(held_);
      filled_ = std::exchange(held_filled_, 0);
      held_.clear();
      rate_ = held_rate_;
      channels_ = held_channels_;
      return true;
    }
    while (filled_ == 0) {
      if (stop_) return false;
      if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM) return false;
      if (!FLAC__stream_decoder_process_single(decoder_)) {
        damage_->raise(FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder_)]);
        return false;
      }
    }
    return true;
  }

 private:
  void recover_from_failed_seek() {
    if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_SEEK_ERROR) FLAC__stream_decoder_flush(decoder_);
    drop_block();
    held_.clear();
    held_filled_ = 0;
  }

  static FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* data) {
    auto* self = static_cast<FlacDecoder*>(data);
    self->seen_audio_ = true;
    const std::size_t frames = frame->header.blocksize;
    const std::size_t channels = frame->header.channels;
    const unsigned bits = frame->header.bits_per_sample;
    if (channels < 1 || frame->header.sample_rate == 0 || bits < 4 || bits > 32 || frames > kMaxBlockFrames) {
      self->stop_ = true;
      self->damage_->raise("formato FLAC non supportato");
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // A change of rate or layout is followed from the frame that makes it; the block already
    // filled in the old one is handed out first.
    const bool same_format = channels == self->channels_ && frame->header.sample_rate == self->rate_;
    if (!same_format && self->filled_ == 0) {
      self->channels_ = static_cast<std::uint16_t>(channels);
      self->rate_ = frame->header.sample_rate;
    }
    const bool hold = !same_format && self->filled_ > 0;
    const FLAC__uint64 at = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                ? frame->header.number.sample_number
                                : self->next_sample_;
    // Frames lost to damage leave a hole in the sample numbers: silence of their length keeps
    // the rest of the track in time. Numbers that start again (joined files) are followed.
    std::size_t gap = 0;
    if (self->continuous_ && at > self->next_sample_) {
      gap = static_cast<std::size_t>(std::min<FLAC__uint64>(at - self->next_sample_, kMaxGapFrames));
    }
    self->continuous_ = true;
    self->next_sample_ = at + frames;
    std::size_t first = 0;
    if (self->skip_to_) {
      const FLAC__uint64 target = *self->skip_to_;
      if (at + frames <= target) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
      first = static_cast<std::size_t>(target > at ? target - at : 0);
      gap = 0;
      self->skip_to_.reset();
    }
    const float scale = std::ldexp(1.0f, 1 - static_cast<int>(bits));
    std::vector<float>& into = hold ? self->held_ : self->block_;
    std::size_t& filled = hold ? self->held_filled_ : self->filled_;
    if (hold) {
      gap = 0;  // no silence across a change of format
      self->held_rate_ = frame->header.sample_rate;
      self->held_channels_ = static_cast<std::uint16_t>(channels);
    }
    // A call that recovers from damage may write two frames: the second goes after the first.
    const std::size_t need = filled + (gap + frames - first) * channels;
    if (need > into.size()) into.resize(need);
    float* out = std::fill_n(into.data() + filled, gap * channels, 0.0f);
    for (std::size_t i = first; i < frames; ++i) {
      for (std::size_t c = 0; c < channels; ++c) *out++ = static_cast<float>(buffer[c][i]) * scale;
    }
    filled = need;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  static void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
    auto* self = static_cast<FlacDecoder*>(data);
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) self->info_ = metadata->data.stream_info;
  }

  // libFLAC skips a damaged frame (its length in silence) and finds the next one: playback goes
  // on. Bytes skipped to find a frame are no damage.
  static void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    auto* self = static_cast<FlacDecoder*>(data);
    if (status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC && !self->seen_audio_) self->damaged_before_audio_ = true;
  }

  FLAC__StreamDecoder* decoder_;
  std::optional<FLAC__StreamMetadata_StreamInfo> info_;
  FLAC__uint64 next_sample_ = 0;  // the number the next frame should start at
  bool continuous_ = true;         // false until the first frame after a seek
  std::optional<FLAC__uint64> skip_to_;
  bool stop_ = false;
  bool seen_audio_ = false;
  bool damaged_before_audio_ = false;
  // A frame in another format than the block it came after.
  std::vector<float> held_;
  std::size_t held_filled_ = 0;
  std::uint32_t held_rate_ = 0;
  std::uint16_t held_channels_ = 0;
};

}  // namespace

Expected<std::unique_ptr<Decoder>, std::string> open_flac_decoder(const std::filesystem::path& path, bool headerless) {
  auto decoder = std::make_unique<FlacDecoder>();
  if (auto started = decoder->start(path, headerless); !started) return unexpected(std::move(started.error()));
  return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace orvalin
