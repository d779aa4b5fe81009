/*
 * Derives the path of a track's offline file from its id. offline_track_path takes the name from
 * offline_file_stem, which sanitises the id and shortens a long result with a hash. The name
 * depends on the id alone, so repeated calls agree; only offline_file_present looks at the disk.
 */
#include "core/offline_file.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <sodium.h>

namespace orvalin {

namespace {

bool kept_as_is(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// How many bytes the character at `at` takes; a byte that starts no character counts as one.
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t len = lead >= 0xF8 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Stops at the first byte that is no continuation: E2 82 followed by "A" counts as two, so the
  // "A" is kept.
  std::size_t n = 1;
  while (n < len && at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

std::string sanitize_file_name(std::string_view id) {
  std::string name;
  name.reserve(id.size());
  for (std::size_t i = 0; i < id.size();) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (kept_as_is(c)) {
      name += static_cast<char>(c);
      ++i;
    } else {
      name += '_';
      i += character_length(id, i);
    }
  }
  return name;
}

std::string offline_file_stem(std::string_view id) {
  constexpr std::size_t kKeptPrefix = 160;
  std::string stem = sanitize_file_name(id);
  if (stem.size() <= kLongestPlainOfflineStem) return stem;
  // Hashes the original id, so long ids that sanitise alike still differ. The stem comes to 160 +
  // 1 + 32 = 193 characters, within the plain limit.
  unsigned char digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(id.data()), id.size(), nullptr, 0);
  stem.resize(kKeptPrefix);
  stem += '~';
  for (const unsigned char b : digest) stem += fmt::format("{:02x}", b);
  return stem;
}

bool is_hashed_offline_stem(std::string_view stem) { return stem.find('~') != std::string_view::npos; }

std::filesystem::path offline_track_path(const std::filesystem::path& offline_folder, std::string_view id) {
  return offline_folder / (offline_file_stem(id) + ".mp3");
}

bool offline_file_present(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace orvalin
