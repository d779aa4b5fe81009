// MP3 through libmpg123: float output, gapless trimming, ID3 tags and junk before the first frame
// skipped, seeking to the exact sample.
#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <mutex>

#include "audio/decoder.hpp"

namespace orvalin {
namespace {

constexpr std::size_t kBlockBytes = 16384;

class Mp3Decoder final : public Decoder {
 public:
  explicit Mp3Decoder(mpg123_handle* handle) : handle_(handle) {}
  ~Mp3Decoder() override {
    mpg123_close(handle_);
    mpg123_delete(handle_);
  }

  Expected<void, std::string> start() {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK) return failure();
    if (encoding != MPG123_ENC_FLOAT_32 || rate <= 0 || channels < 1) {
      return unexpected(std::string("formato MP3 non supportato"));
    }
    // Later frames in another layout are not followed: the stream keeps the first one.
    mpg123_format_none(handle_);
    mpg123_format(handle_, rate, channels, MPG123_ENC_FLOAT_32);
    rate_ = static_cast<std::uint32_t>(rate);
    channels_ = static_cast<std::uint16_t>(channels);
    block_.resize(kBlockBytes / sizeof(float));
    return {};
  }

  SeekResult try_seek(double position_secs) override {
    drop_block();
    ended_ = false;
    const off_t frame = static_cast<off_t>(std::llround(std::max(0.0, position_secs) * rate_));
    if (mpg123_seek(handle_, frame, SEEK_SET) < 0) return unexpected(std::string(mpg123_strerror(handle_)));
    return {};
  }

  Unexpected<std::string> failure() const { return unexpected(std::string(mpg123_strerror(handle_))); }

 protected:
  bool refill_block() override {
    std::size_t done = 0;
    const int result = mpg123_read(handle_, block_.data(), block_.size() * sizeof(float), &done);
    filled_ = done / sizeof(float);
    switch (result) {
      case MPG123_OK:
        return true;
      case MPG123_DONE:
        return filled_ > 0;
      case MPG123_NEW_FORMAT:
        if (same_format()) return true;
        damage_->raise("il formato cambia a meta' del file");
        return false;
      default:
        damage_->raise(mpg123_strerror(handle_));
        return false;
    }
  }

 private:
  bool same_format() {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    return mpg123_getformat(handle_, &rate, &channels, &encoding) == MPG123_OK && rate == static_cast<long>(rate_) &&
           channels == channels_ && encoding == MPG123_ENC_FLOAT_32;
  }

  mpg123_handle* handle_;
};

void init_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

}  // namespace

Expected<std::unique_ptr<Decoder>, std::string> open_mp3_decoder(const std::filesystem::path& path) {
  init_library_once();
  int error = MPG123_OK;
  mpg123_handle* handle = mpg123_new(nullptr, &error);
  if (!handle) return unexpected(std::string(mpg123_plain_strerror(error)));
  auto decoder = std::make_unique<Mp3Decoder>(handle);
  mpg123_param(handle, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_FORCE_FLOAT, 0.0);
  // Junk of any length before the first frame is skipped, as tag writers leave it.
  mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0.0);
  if (mpg123_open(handle, path.c_str()) != MPG123_OK) return decoder->failure();
  if (auto started = decoder->start(); !started) return unexpected(std::move(started.error()));
  return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace orvalin
