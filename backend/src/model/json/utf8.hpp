#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orvalin::json {

// Length of the longest valid UTF-8 prefix of `bytes` (RFC 3629: no overlongs, no surrogates).
std::size_t valid_utf8_prefix(std::string_view bytes) noexcept;

inline bool is_valid_utf8(std::string_view bytes) noexcept {
  return valid_utf8_prefix(bytes) == bytes.size();
}

// Bytes from outside (file names, tags, a server's headers) made into UTF-8: every maximal
// invalid subsequence becomes one U+FFFD, valid text passes unchanged.
std::string lossy_utf8(std::string_view bytes);

// The first `count` characters (code points) of valid UTF-8 `text`, never half of one; all of it
// when it is not longer.
std::string_view leading_characters(std::string_view text, std::size_t count) noexcept;

// Length of the valid UTF-8 sequence at the start of `bytes`, 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view bytes) noexcept;

// The code point of one valid sequence (as utf8_sequence_length measured it).
char32_t decode_utf8_sequence(std::string_view sequence) noexcept;

// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view text) noexcept;

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace orvalin::json
