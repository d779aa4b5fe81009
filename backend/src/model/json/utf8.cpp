#include "model/json/utf8.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace orvalin::json {

namespace {

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// The one table of UTF-8 sequences (RFC 3629): how many bytes a lead byte starts and the range
// of the byte after it, which rules out overlongs, surrogates and code points past U+10FFFF.
struct Lead {
  std::size_t length;  // 0: the byte starts no sequence
  unsigned char lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1};
  if (in(b, 0xC2, 0xDF)) return {2};
  if (b == 0xE0) return {3, 0xA0};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (in(b, 0xE1, 0xEF)) return {3};
  if (b == 0xF0) return {4, 0x90};
  if (in(b, 0xF1, 0xF3)) return {4};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0};
}

// How many bytes of the sequence at the start of `s` are right (at least 1 when `s` is not
// empty), and whether they make the whole sequence.
std::pair<std::size_t, bool> sequence_at(std::string_view s) {
  const Lead lead = lead_of(static_cast<unsigned char>(s[0]));
  if (lead.length == 0) return {1, false};
  std::size_t i = 1;
  for (; i < lead.length && i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!(i == 1 ? in(c, lead.lo, lead.hi) : in(c, 0x80, 0xBF))) break;
  }
  return {i, i == lead.length};
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Most text is ASCII: test eight bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t chunk;
      std::memcpy(&chunk, s + i, 8);
      if ((chunk & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const auto [length, whole] = sequence_at(bytes.substr(i));
    if (!whole) return i;
    i += length;
  }
  return n;
}

std::string_view leading_characters(std::string_view text, std::size_t count) noexcept {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count-- == 0) break;
  }
  return text.substr(0, i);
}

std::size_t utf8_sequence_length(std::string_view bytes) noexcept {
  if (bytes.empty()) return 0;
  const auto [length, whole] = sequence_at(bytes);
  return whole ? length : 0;
}

char32_t decode_utf8_sequence(std::string_view sequence) noexcept {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  const std::size_t n = sequence.size();
  char32_t cp = n == 1 ? lead : lead & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The White_Space property of Unicode.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t valid = valid_utf8_prefix(bytes);
    out.append(bytes.substr(0, valid));
    bytes.remove_prefix(valid);
    if (bytes.empty()) break;
    out.append(kReplacement);
    bytes.remove_prefix(sequence_at(bytes).first);
  }
  return out;
}

bool is_blank(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence_length(text.substr(i));
    if (n == 0 || !is_white_space(decode_utf8_sequence(text.substr(i, n)))) return false;
    i += n;
  }
  return true;
}

}  // namespace orvalin::json
