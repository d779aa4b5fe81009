// FLAC through libFLAC: every depth from 8 to 32 bits and every channel count it decodes,
// seeking to the exact sample.
#include <FLAC/stream_decoder.h>

#include <cmath>
#include <cstring>

#include "audio/decoder.hpp"

namespace orvalin {
namespace {

class FlacDecoder final : public Decoder {
 public:
  FlacDecoder() : decoder_(FLAC__stream_decoder_new()) {}
  ~FlacDecoder() override {
    if (decoder_) FLAC__stream_decoder_delete(decoder_);
  }

  Expected<void, std::string> start(const std::filesystem::path& path) {
    if (!decoder_) return unexpected(std::string("decodificatore FLAC non disponibile"));
    const auto status =
        FLAC__stream_decoder_init_file(decoder_, path.c_str(), &on_write, &on_metadata, &on_error, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
      return unexpected(std::string(FLAC__StreamDecoderInitStatusString[status]));
    }
    // Only the metadata blocks are read here: the audio is decoded as it is pulled.
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_) || !info_) {
      return unexpected(std::string("file FLAC non valido: ") +
                        FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder_)]);
    }
    if (info_->channels < 1 || info_->sample_rate == 0 || info_->bits_per_sample < 4 || info_->bits_per_sample > 32) {
      return unexpected(std::string("formato FLAC non supportato"));
    }
    rate_ = info_->sample_rate;
    channels_ = static_cast<std::uint16_t>(info_->channels);
    scale_ = static_cast<float>(1.0 / std::ldexp(1.0, static_cast<int>(info_->bits_per_sample) - 1));
    // The largest block the stream says it holds; 65535 when it does not say.
    const std::size_t max_block = info_->max_blocksize ? info_->max_blocksize : 65535;
    block_.resize(max_block * channels_);
    return {};
  }

  SeekResult try_seek(double position_secs) override {
    drop_block();
    ended_ = false;
    const auto sample = static_cast<FLAC__uint64>(std::llround(std::max(0.0, position_secs) * rate_));
    if (info_->total_samples && sample >= info_->total_samples) {
      ended_ = true;  // past the end: the track is over
      return {};
    }
    if (!FLAC__stream_decoder_seek_absolute(decoder_, sample)) {
      if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_SEEK_ERROR) {
        FLAC__stream_decoder_flush(decoder_);
      }
      drop_block();
      return unexpected(std::string("ricerca nel file FLAC fallita"));
    }
    return {};
  }

 protected:
  bool refill_block() override {
    while (filled_ == 0) {
      if (damaged_) return false;
      if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM) return false;
      if (!FLAC__stream_decoder_process_single(decoder_)) {
        damage_->raise(FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder_)]);
        return false;
      }
    }
    return true;
  }

 private:
  static FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* data) {
    auto* self = static_cast<FlacDecoder*>(data);
    const std::size_t frames = frame->header.blocksize;
    const std::size_t channels = frame->header.channels;
    if (channels != self->channels_ || frames * channels > self->block_.size()) {
      self->damaged_ = true;
      self->damage_->raise("blocco FLAC fuori dai limiti dichiarati");
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    float* out = self->block_.data();
    for (std::size_t i = 0; i < frames; ++i) {
      for (std::size_t c = 0; c < channels; ++c) *out++ = static_cast<float>(buffer[c][i]) * self->scale_;
    }
    self->cursor_ = 0;
    self->filled_ = frames * channels;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  static void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
    auto* self = static_cast<FlacDecoder*>(data);
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) self->info_ = metadata->data.stream_info;
  }

  // A damaged frame ends the stream there, as if the track ended.
  static void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    auto* self = static_cast<FlacDecoder*>(data);
    self->damaged_ = true;
    self->damage_->raise(FLAC__StreamDecoderErrorStatusString[status]);
  }

  FLAC__StreamDecoder* decoder_;
  std::optional<FLAC__StreamMetadata_StreamInfo> info_;
  float scale_ = 1.0f;
  bool damaged_ = false;
};

}  // namespace

Expected<std::unique_ptr<Decoder>, std::string> open_flac_decoder(const std::filesystem::path& path) {
  auto decoder = std::make_unique<FlacDecoder>();
  if (auto started = decoder->start(path); !started) return unexpected(std::move(started.error()));
  return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace orvalin
