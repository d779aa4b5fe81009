#include "audio/decoder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace orvalin {

void DecodeDamage::raise(const char* text) noexcept {
  if (raised_.load(std::memory_order_relaxed)) return;
  std::strncpy(text_.data(), text ? text : "", text_.size() - 1);
  raised_.store(true, std::memory_order_release);
}

std::string DecodeDamage::text() const { return raised() ? std::string(text_.data()) : std::string(); }

std::uint64_t id3v2_tag_size(std::span<const unsigned char> head) {
  if (head.size() < 10 || std::memcmp(head.data(), "ID3", 3) != 0) return 0;
  std::uint64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (head[i] & 0x80) return 0;  // not a synchsafe size: no tag after all
    size = size << 7 | head[i];
  }
  const bool footer = (head[5] & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

namespace {

// How far after the tags a FLAC stream without its marker at the start is looked for.
constexpr std::size_t kSniffBytes = 64 * 1024;

std::uint8_t crc8(const unsigned char* data, std::size_t size) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

bool starts_with_marker(std::span<const unsigned char> data) {
  return data.size() >= 4 && std::memcmp(data.data(), "fLaC", 4) == 0;
}

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

bool flac_frame_header_at(std::span<const unsigned char> d) {
  if (d.size() < 6 || d[0] != 0xFF || (d[1] & 0xFE) != 0xF8) return false;
  const unsigned block_code = d[2] >> 4;
  const unsigned rate_code = d[2] & 0x0F;
  const unsigned channel_code = d[3] >> 4;
  const unsigned size_code = (d[3] >> 1) & 7;
  if (block_code == 0 || rate_code == 15 || channel_code > 10 || size_code == 3 || (d[3] & 1) != 0) return false;
  // The frame or sample number, coded as UTF-8 is, in up to seven bytes.
  const unsigned char lead = d[4];
  std::size_t more = 0;
  if (lead >= 0x80) {
    while (more < 7 && (lead << (more + 1) & 0x80) != 0) ++more;
    if (more == 0 || more == 7) return false;  // a continuation byte, or no zero bit
  }
  std::size_t p = 5;
  for (std::size_t i = 0; i < more; ++i, ++p) {
    if (p >= d.size() || (d[p] & 0xC0) != 0x80) return false;
  }
  p += block_code == 6 ? 1 : block_code == 7 ? 2 : 0;
  p += rate_code == 12 ? 1 : rate_code == 13 || rate_code == 14 ? 2 : 0;
  return p < d.size() && crc8(d.data(), p) == d[p];
}

AudioFormat sniff_audio_format(std::span<const unsigned char> audio_start) {
  if (starts_with_marker(audio_start)) return AudioFormat::Flac;
  const std::size_t end = first_mpeg_frame(audio_start, false).value_or(audio_start.size());
  for (std::size_t at = 0; at < end; ++at) {
    const auto rest = audio_start.subspan(at);
    if (starts_with_marker(rest) || flac_frame_header_at(rest)) return AudioFormat::Flac;
  }
  return AudioFormat::Mp3;
}

Expected<std::unique_ptr<Decoder>, std::string> open_decoder(const std::filesystem::path& path) {
  // Without waiting for a writer: a FIFO or a device in a track's place is refused at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unexpected(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return unexpected(os_error_text(code));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return unexpected(std::string("non e' un file regolare"));
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    const int code = errno;
    ::close(fd);
    return unexpected(os_error_text(code));
  }
  // Past the ID3v2 tags (one may follow another), the first bytes of the audio.
  long tags = 0;
  for (;;) {
    unsigned char head[10] = {};
    if (std::fseek(file, tags, SEEK_SET) != 0 || std::fread(head, 1, sizeof head, file) != sizeof head) break;
    const std::uint64_t tag = id3v2_tag_size(head);
    if (tag == 0) break;
    tags += static_cast<long>(tag);
  }
  std::vector<unsigned char> start(kSniffBytes);
  std::size_t got = 0;
  if (std::fseek(file, tags, SEEK_SET) == 0) got = std::fread(start.data(), 1, start.size(), file);
  std::fclose(file);
  start.resize(got);
  if (starts_with_marker(start)) return open_flac_decoder(path);
  if (sniff_audio_format(start) == AudioFormat::Mp3) return open_mp3_decoder(path);
  // Found by a header in its frames, or by a marker after junk: what libFLAC does not take may
  // still be MP3 whose junk only looked like FLAC.
  auto flac = open_flac_decoder(path, true);
  if (flac) return flac;
  auto mp3 = open_mp3_decoder(path);
  if (mp3) return mp3;
  return flac;
}

}  // namespace orvalin
