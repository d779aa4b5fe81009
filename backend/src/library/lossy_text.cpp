/*
 * Turns any bytes into UTF-8 text by alternating two steps until the input is used up: copy the
 * longest valid prefix, then put one U+FFFD in place of the broken sequence after it.
 */
#include "library/lossy_text.hpp"

#include "model/json/utf8.hpp"

namespace orvalin {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Length of the valid start of a sequence at `s` (at least 1 byte is consumed on failure).
std::size_t invalid_run(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  std::size_t need;
  // Narrowed below to shut out overlong forms (after E0 and F0), surrogates (ED) and values above
  // U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  if (in(b, 0xC2, 0xDF)) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, lo = 0xA0;
  } else if (in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF)) {
    need = 2;
  } else if (b == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b == 0xF0) {
    need = 3, lo = 0x90;
  } else if (in(b, 0xF1, 0xF3)) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return 1;
  }
  // For E2 82 41 the loop stops at 41 with i = 2: one replacement covers E2 82, and the "A"
  // survives.
  std::size_t i = 1;
  for (; i <= need && i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const bool ok = i == 1 ? in(c, lo, hi) : in(c, 0x80, 0xBF);
    if (!ok) break;
  }
  return i;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t valid = json::valid_utf8_prefix(bytes);
    out.append(bytes.substr(0, valid));
    bytes.remove_prefix(valid);
    if (bytes.empty()) break;
    out.append(kReplacement);
    bytes.remove_prefix(invalid_run(bytes));
  }
  return out;
}

}  // namespace orvalin
