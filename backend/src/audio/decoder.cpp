#include "audio/decoder.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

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

AudioFormat sniff_audio_format(std::span<const unsigned char> audio_start) {
  if (audio_start.size() >= 4 && std::memcmp(audio_start.data(), "fLaC", 4) == 0) return AudioFormat::Flac;
  return AudioFormat::Mp3;
}

namespace {

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

Expected<std::unique_ptr<Decoder>, std::string> open_decoder(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return unexpected(os_error_text(errno));
  unsigned char head[10] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  unsigned char start[4] = {};
  std::size_t start_got = 0;
  if (const std::uint64_t tag = id3v2_tag_size({head, got})) {
    if (std::fseek(file, static_cast<long>(tag), SEEK_SET) == 0) start_got = std::fread(start, 1, sizeof start, file);
  } else {
    start_got = std::min<std::size_t>(got, sizeof start);
    std::memcpy(start, head, start_got);
  }
  std::fclose(file);
  if (sniff_audio_format({start, start_got}) == AudioFormat::Flac) return open_flac_decoder(path);
  return open_mp3_decoder(path);
}

}  // namespace orvalin
