#pragma once
// Audio files decoded to interleaved 32-bit float samples. The format is told by the file's
// first bytes, never by its name: offline files are all called "….mp3" and may hold FLAC.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/sample_source.hpp"
#include "model/expected.hpp"

namespace orvalin {

enum class AudioFormat { Mp3, Flac };

// The length of the ID3v2 tag these first ten bytes start, or 0 when they start none.
std::uint64_t id3v2_tag_size(std::span<const unsigned char> head);
// Told by the first bytes after any ID3v2 tags (FLAC files may carry one too): FLAC when they
// start with its marker, or when the marker or a FLAC frame header comes before the first run of
// MPEG frames (streams cut from a file, or with junk in front). Everything else goes to the MP3
// decoder, which refuses what it cannot read.
AudioFormat sniff_audio_format(std::span<const unsigned char> audio_start);
// Whether `data` starts with a FLAC frame header: sync code, no reserved value, checksum right.
bool flac_frame_header_at(std::span<const unsigned char> data);
// The offset of the first MPEG audio frame followed by more of the same stream (or by the end of
// `data`, when `whole_file` and the file has only one or two frames).
std::optional<std::size_t> first_mpeg_frame(std::span<const unsigned char> data, bool whole_file);

// Why a stream ended before its end. Written once by the sink's feeder thread, read by the engine
// after the sink has run empty; the text lives in a fixed buffer so the writer never allocates.
class DecodeDamage {
 public:
  void raise(const char* text) noexcept;
  bool raised() const noexcept { return raised_.load(std::memory_order_acquire); }
  std::string text() const;

 private:
  std::array<char, 160> text_{};
  std::atomic<bool> raised_{false};
};

// A track's real length, once a scan of the whole file on a thread of its own has found it: for
// files whose headers do not tell it. Written once by that thread, read by the engine.
class ScannedLength {
 public:
  void set(double secs) noexcept { secs_.store(secs, std::memory_order_release); }
  std::optional<double> secs() const noexcept {
    const double secs = secs_.load(std::memory_order_acquire);
    return secs >= 0.0 ? std::optional<double>(secs) : std::nullopt;
  }

 private:
  std::atomic<double> secs_{-1.0};
};

// A decoder that hands out samples of blocks it decodes on demand.
class Decoder : public SampleSource {
 public:
  std::optional<float> next() final {
    if (cursor_ == filled_ && !refill()) return std::nullopt;
    return block_[cursor_++];
  }
  std::optional<std::span<const float>> next_run(std::size_t max) final {
    if (cursor_ == filled_ && !refill()) return std::span<const float>();
    std::size_t n = std::min(max, filled_ - cursor_);
    if (channels_ > 0 && n >= channels_) n -= n % channels_;
    const std::span<const float> run(block_.data() + cursor_, n);
    cursor_ += n;
    return run;
  }
  std::uint16_t channels() const final { return channels_; }
  std::uint32_t sample_rate() const final { return rate_; }
  const std::shared_ptr<DecodeDamage>& damage() const { return damage_; }
  const std::shared_ptr<ScannedLength>& scanned_length() const { return scanned_length_; }
  // The length the stream's own header states, from the open on; none when it states none.
  std::optional<double> header_length_secs() const { return header_length_secs_; }

 protected:
  Decoder() : damage_(std::make_shared<DecodeDamage>()), scanned_length_(std::make_shared<ScannedLength>()) {}
  // Refills block_ from the start; false at the end of the stream (or on damage, raised first).
  virtual bool refill_block() = 0;
  bool refill() {
    cursor_ = filled_ = 0;
    if (ended_) return false;
    while (filled_ == 0) {
      if (!refill_block()) {
        ended_ = true;
        return false;
      }
    }
    return true;
  }
  void drop_block() { cursor_ = filled_ = 0; }

  std::vector<float> block_;
  std::size_t cursor_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  std::uint16_t channels_ = 0;
  std::uint32_t rate_ = 0;
  std::shared_ptr<DecodeDamage> damage_;
  std::shared_ptr<ScannedLength> scanned_length_;
  std::optional<double> header_length_secs_;
};

// Opens the file and starts its decoder; reads only the headers. The error is a display text.
Expected<std::unique_ptr<Decoder>, std::string> open_decoder(const std::filesystem::path& path);

Expected<std::unique_ptr<Decoder>, std::string> open_mp3_decoder(const std::filesystem::path& path);
// `headerless`: the file was taken for FLAC by a frame header, not by its marker.
Expected<std::unique_ptr<Decoder>, std::string> open_flac_decoder(const std::filesystem::path& path,
                                                                  bool headerless = false);

}  // namespace orvalin
