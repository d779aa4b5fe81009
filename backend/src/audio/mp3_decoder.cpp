// MP3 through libmpg123: float output in each frame's own rate and layout, gapless trimming, ID3
// tags and junk before the first frame skipped, free format, seeking to the exact sample.
#include <fcntl.h>
#include <mpg123.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/decoder.hpp"

namespace orvalin {
namespace {

// The most samples one frame decodes to (layer I and II: 1152 per channel, stereo at most).
constexpr std::size_t kMaxFrameSamples = 1152 * 2;
// How many frames in a row make a new rate or layout believed.
constexpr int kFramesToTrustAFormat = 8;
constexpr const char* kScanThreadName = "marnovik-scan";
// How far after the tags the first frame is looked for; mpg123's own search is far too slow for
// megabytes of junk (a file that is not audio at all would hold the player for seconds).
constexpr std::size_t kFrameSearchBytes = 1 << 20;
// Room to check the frames that follow a candidate.
constexpr std::size_t kFrameCheckBytes = 8192;
constexpr int kFramesToConfirm = 3;

// Free-format frames (no bitrate in the header) are as long as the distance between two headers.
constexpr std::size_t kMinFreeFrameBytes = 24;
constexpr std::size_t kMaxFreeFrameBytes = 3456;

bool free_format(const unsigned char* h) { return (h[2] >> 4) == 0; }
std::size_t padding_bytes(const unsigned char* h) {
  if (((h[2] >> 1) & 1) == 0) return 0;
  return ((h[1] >> 1) & 3) == 3 ? 4 : 1;  // layer I pads by a slot of four bytes
}

// Version, layer and rate, and whether the bitrate is given: what every frame of one stream shares.
bool same_stream(const unsigned char* a, const unsigned char* b) {
  return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C) && free_format(a) == free_format(b);
}

// The length in bytes of the MPEG audio frame whose header starts at `h`, 0 when it is none.
// A free-format frame is `free_bytes` long before its padding (0: not known).
std::size_t mpeg_frame_bytes(const unsigned char* h, std::size_t free_bytes) {
  static constexpr int kBitrates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static constexpr int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const int version = (h[1] >> 3) & 3;  // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
  const int layer = 4 - ((h[1] >> 1) & 3);
  const int bitrate_index = h[2] >> 4;
  const int rate_index = (h[2] >> 2) & 3;
  const int padding = (h[2] >> 1) & 1;
  if (version == 1 || layer == 4 || bitrate_index == 15 || rate_index == 3) return 0;
  if (bitrate_index == 0) return free_bytes ? free_bytes + padding_bytes(h) : 0;
  const bool mpeg1 = version == 3;
  const long bitrate = kBitrates[mpeg1 ? 0 : 1][layer - 1][bitrate_index] * 1000L;
  const long rate = kRates[mpeg1 ? 0 : version == 2 ? 1 : 2][rate_index];
  if (layer == 1) return static_cast<std::size_t>((12 * bitrate / rate + padding) * 4);
  if (layer == 3 && !mpeg1) return static_cast<std::size_t>(72 * bitrate / rate + padding);
  return static_cast<std::size_t>(144 * bitrate / rate + padding);
}

// The unpadded length of the free-format frame at `at`: up to the next header of its stream.
std::size_t free_frame_bytes(std::span<const unsigned char> data, std::size_t at) {
  const unsigned char* h = &data[at];
  const std::size_t last = std::min(data.size(), at + kMaxFreeFrameBytes + 4);
  for (std::size_t next = at + kMinFreeFrameBytes; next + 4 <= last; ++next) {
    if (data[next] == 0xFF && (data[next + 1] & 0xE0) == 0xE0 && same_stream(h, &data[next])) {
      return next - at - padding_bytes(h);
    }
  }
  return 0;
}

}  // namespace

std::optional<std::size_t> first_mpeg_frame(std::span<const unsigned char> data, bool whole_file) {
  const std::size_t last_start = std::min(data.size(), kFrameSearchBytes);
  for (std::size_t at = 0; at + 4 <= last_start; ++at) {
    if (data[at] != 0xFF || (data[at + 1] & 0xE0) != 0xE0) continue;
    const std::size_t free_bytes = free_format(&data[at]) ? free_frame_bytes(data, at) : 0;
    std::size_t pos = at;
    int confirmed = 0;
    while (confirmed < kFramesToConfirm) {
      const std::size_t length = mpeg_frame_bytes(&data[pos], free_bytes);
      if (length == 0 || (pos != at && !same_stream(&data[at], &data[pos]))) break;
      ++confirmed;
      pos += length;
      if (pos + 4 > data.size()) {
        if (whole_file && pos <= data.size() + 128) confirmed = kFramesToConfirm;  // a short file's last frame
        break;
      }
    }
    if (confirmed >= kFramesToConfirm) return at;
  }
  return std::nullopt;
}

namespace {

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

ssize_t read_file(int fd, void* buffer, std::size_t bytes) {
  ssize_t got;
  do got = ::read(fd, buffer, bytes);
  while (got < 0 && errno == EINTR);
  return got;
}

// The file as mpg123 reads it: from its first frame, so that mpg123 never searches the junk.
// mpg123 asks for a header, then a frame, a few hundred bytes at a time: the reader reads ahead
// in large pieces so that playing costs a read a second or so, not a hundred.
struct FrameReader {
  static constexpr std::size_t kReadAheadBytes = 64 * 1024;

  int fd = -1;
  off_t base = 0;
  const std::atomic<bool>* cancelled = nullptr;  // reads fail once it is set
  std::vector<unsigned char> ahead = std::vector<unsigned char>(kReadAheadBytes);
  std::size_t ahead_used = 0, ahead_filled = 0;

  ~FrameReader() {
    if (fd >= 0) ::close(fd);
  }

  static mpg123_ssize_t read(void* handle, void* buffer, std::size_t bytes) {
    auto* self = static_cast<FrameReader*>(handle);
    if (self->cancelled && self->cancelled->load(std::memory_order_relaxed)) return -1;
    if (self->ahead_used == self->ahead_filled) {
      // A large request goes straight to the file; a small one refills the read-ahead.
      if (bytes >= self->ahead.size()) return read_file(self->fd, buffer, bytes);
      const ssize_t got = read_file(self->fd, self->ahead.data(), self->ahead.size());
      if (got <= 0) return got;
      self->ahead_used = 0;
      self->ahead_filled = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min(bytes, self->ahead_filled - self->ahead_used);
    std::memcpy(buffer, self->ahead.data() + self->ahead_used, n);
    self->ahead_used += n;
    return static_cast<mpg123_ssize_t>(n);
  }
  static off_t seek(void* handle, off_t offset, int whence) {
    auto* self = static_cast<FrameReader*>(handle);
    // The file's own position runs ahead of mpg123's by what is read ahead and not taken.
    const auto unread = static_cast<off_t>(self->ahead_filled - self->ahead_used);
    off_t at = -1;
    if (whence == SEEK_SET) {
      at = ::lseek(self->fd, offset + self->base, SEEK_SET);
    } else if (whence == SEEK_CUR) {
      at = ::lseek(self->fd, offset - unread, SEEK_CUR);
    } else {
      at = ::lseek(self->fd, offset, whence);
    }
    if (at < 0) return at;
    self->ahead_used = self->ahead_filled = 0;
    return at - self->base;
  }
  static void close(void* handle) { delete static_cast<FrameReader*>(handle); }
};

// The parameters both the decoding and the scanning handle use.
void configure(mpg123_handle* handle) {
  mpg123_param(handle, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_FORCE_FLOAT, 0.0);
  // Every rate and layout in float, as each frame has it: never converted inside mpg123.
  mpg123_format_none(handle);
  const long* rates = nullptr;
  std::size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  for (std::size_t i = 0; i < rate_count; ++i) mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  // Damage inside the stream is played through up to the same bound as junk before it.
  mpg123_param(handle, MPG123_RESYNC_LIMIT, static_cast<long>(kFrameSearchBytes), 0.0);
}

// Whether the first frame is a Xing, Info or VBRI header that counts the stream's frames.
bool counts_its_frames(std::span<const unsigned char> frame) {
  if (frame.size() < 4 || ((frame[1] >> 1) & 3) != 1) return false;  // layer III only
  const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
  const bool mono = (frame[3] >> 6) == 3;
  const std::size_t side_info = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const std::size_t at = 4 + ((frame[1] & 1) == 0 ? 2 : 0) + side_info;
  if (frame.size() >= at + 8 &&
      (std::memcmp(&frame[at], "Xing", 4) == 0 || std::memcmp(&frame[at], "Info", 4) == 0)) {
    return (frame[at + 7] & 1) != 0;
  }
  return frame.size() >= 40 && std::memcmp(&frame[36], "VBRI", 4) == 0;
}

struct HandleDeleter {
  void operator()(mpg123_handle* handle) const {
    mpg123_close(handle);
    mpg123_delete(handle);
  }
};

// Counts every frame of the file on a handle of its own; the length at `rate` goes to `out`.
// It owns what it uses: a read that hangs keeps only this thread.
void scan_length(std::filesystem::path path, off_t base, std::uint32_t rate, std::shared_ptr<ScannedLength> out,
                 std::shared_ptr<const std::atomic<bool>> cancelled) noexcept {
  try {
    pthread_setname_np(pthread_self(), kScanThreadName);
    auto reader = std::make_unique<FrameReader>();
    reader->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    reader->base = base;
    reader->cancelled = cancelled.get();
    if (reader->fd < 0 || ::lseek(reader->fd, base, SEEK_SET) < 0) return;
    int error = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleDeleter> handle(mpg123_new(nullptr, &error));
    if (!handle) return;
    configure(handle.get());
    if (mpg123_replace_reader_handle(handle.get(), &FrameReader::read, &FrameReader::seek, &FrameReader::close) !=
        MPG123_OK) {
      return;
    }
    if (mpg123_open_handle(handle.get(), reader.release()) != MPG123_OK) return;
    if (mpg123_scan(handle.get()) != MPG123_OK || cancelled->load()) return;
    const off_t samples = mpg123_length(handle.get());
    if (samples > 0) out->set(static_cast<double>(samples) / rate);
  } catch (...) {
    // No length found: the library's stays.
  }
}

class Mp3Decoder final : public Decoder {
 public:
  explicit Mp3Decoder(mpg123_handle* handle) : handle_(handle) {}
  ~Mp3Decoder() override {
    cancel_scan_->store(true);
    mpg123_close(handle_);
    mpg123_delete(handle_);
  }

  // A file whose first frame does not count the frames has no reliable length: it is scanned
  // whole, beside the decoding, and the length is told when found.
  void scan_length_unless_told(const std::filesystem::path& path, off_t base, std::span<const unsigned char> first) {
    if (counts_its_frames(first)) {
      // mpg123 has read the header with the open; the count is of the music, without the
      // encoder's delay and padding.
      if (const off_t samples = mpg123_length(handle_); samples > 0) header_length_secs_ = static_cast<double>(samples) / rate_;
      return;
    }
    try {
      std::thread(scan_length, path, base, rate_, scanned_length_, cancel_scan_).detach();
    } catch (const std::system_error&) {
      // No thread for it: the library's length stays.
    }
  }

  Expected<void, std::string> start() {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK) return failure();
    if (encoding != MPG123_ENC_FLOAT_32 || rate <= 0 || channels < 1) {
      return unexpected(std::string("formato MP3 non supportato"));
    }
    rate_ = decoded_rate_ = static_cast<std::uint32_t>(rate);
    channels_ = decoded_channels_ = static_cast<std::uint16_t>(channels);
    block_.reserve(kFramesToTrustAFormat * kMaxFrameSamples);
    held_.reserve(kFramesToTrustAFormat * kMaxFrameSamples);
    return {};
  }

  SeekResult try_seek(double position_secs) override {
    drop_block();
    held_.clear();
    held_frames_ = 0;
    ended_ = false;
    const off_t frame = static_cast<off_t>(std::llround(std::max(0.0, position_secs) * rate_));
    if (mpg123_seek(handle_, frame, SEEK_SET) < 0) return unexpected(std::string(mpg123_strerror(handle_)));
    return {};
  }

  Unexpected<std::string> failure() const { return unexpected(std::string(mpg123_strerror(handle_))); }

 protected:
  // One frame at a time. Frames in a new format are held back until enough of them follow one
  // another: a real change (files of two rates joined) then plays on in the new format, while
  // the few frames that junk passes for are dropped like any other damage.
  bool refill_block() override {
    for (;;) {
      off_t number = 0;
      unsigned char* audio = nullptr;
      std::size_t bytes = 0;
      const int result = mpg123_decode_frame(handle_, &number, &audio, &bytes);
      if (result == MPG123_NEW_FORMAT) {
        note_new_format();
        continue;
      }
      if (result == MPG123_DONE) return false;  // frames still held did not make a format
      if (result != MPG123_OK) {
        damage_->raise(mpg123_strerror(handle_));
        return false;
      }
      const auto* samples = reinterpret_cast<const float*>(audio);
      const std::size_t count = bytes / sizeof(float);
      if (count == 0) continue;
      if (decoded_rate_ == rate_ && decoded_channels_ == channels_) {
        held_.clear();
        held_frames_ = 0;
        block_.assign(samples, samples + count);
        filled_ = count;
        return true;
      }
      held_.insert(held_.end(), samples, samples + count);
      if (++held_frames_ < kFramesToTrustAFormat) continue;
      rate_ = decoded_rate_;
      channels_ = decoded_channels_;
      block_.swap(held_);
      filled_ = block_.size();
      held_.clear();
      held_frames_ = 0;
      return true;
    }
  }

 private:
  void note_new_format() {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1) return;
    decoded_rate_ = static_cast<std::uint32_t>(rate);
    decoded_channels_ = static_cast<std::uint16_t>(channels);
    // Another change breaks the run being counted.
    held_.clear();
    held_frames_ = 0;
  }

  std::uint32_t decoded_rate_ = 0;
  std::uint16_t decoded_channels_ = 0;
  std::vector<float> held_;
  int held_frames_ = 0;
  std::shared_ptr<std::atomic<bool>> cancel_scan_ = std::make_shared<std::atomic<bool>>(false);
  mpg123_handle* handle_;
};

void init_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

}  // namespace

Expected<std::unique_ptr<Decoder>, std::string> open_mp3_decoder(const std::filesystem::path& path) {
  init_library_once();
  auto reader = std::make_unique<FrameReader>();
  reader->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader->fd < 0) return unexpected(os_error_text(errno));
  // ID3v2 tags (one may follow another), then junk of up to a mebibyte, as tag writers leave it.
  std::uint64_t tags = 0;
  for (;;) {
    unsigned char head[10];
    if (::pread(reader->fd, head, sizeof head, static_cast<off_t>(tags)) != static_cast<ssize_t>(sizeof head)) break;
    const std::uint64_t tag = id3v2_tag_size(head);
    if (tag == 0) break;
    tags += tag;
  }
  std::vector<unsigned char> start(kFrameSearchBytes + kFrameCheckBytes);
  std::size_t got = 0;
  while (got < start.size()) {
    const ssize_t n = ::pread(reader->fd, start.data() + got, start.size() - got, static_cast<off_t>(tags + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  start.resize(got);
  const std::optional<std::size_t> first = first_mpeg_frame(start, got < kFrameSearchBytes + kFrameCheckBytes);
  if (!first) return unexpected(std::string("il file non contiene audio MP3 leggibile"));
  reader->base = static_cast<off_t>(tags + *first);
  if (::lseek(reader->fd, reader->base, SEEK_SET) < 0) return unexpected(os_error_text(errno));

  int error = MPG123_OK;
  mpg123_handle* handle = mpg123_new(nullptr, &error);
  if (!handle) return unexpected(std::string(mpg123_plain_strerror(error)));
  auto decoder = std::make_unique<Mp3Decoder>(handle);
  configure(handle);
  if (mpg123_replace_reader_handle(handle, &FrameReader::read, &FrameReader::seek, &FrameReader::close) != MPG123_OK) {
    return decoder->failure();
  }
  // From here mpg123 owns the reader and closes it with the handle, also when the open fails.
  if (mpg123_open_handle(handle, reader.release()) != MPG123_OK) return decoder->failure();
  if (auto started = decoder->start(); !started) return unexpected(std::move(started.error()));
  decoder->scan_length_unless_told(path, static_cast<off_t>(tags + *first), std::span(start).subspan(*first));
  return std::unique_ptr<Decoder>(std::move(decoder));
}

}  // namespace orvalin
