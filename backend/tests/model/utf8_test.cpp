#include "model/json/utf8.hpp"

#include <gtest/gtest.h>

namespace orvalin {
namespace {

#define R "\xEF\xBF\xBD"  // U+FFFD

TEST(LossyUtf8, EachMaximalInvalidRunBecomesOneReplacement) {
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"abc", "abc"},
      {"\xC3\xA1" "bc \xF0\x9F\x8E\xB5", "\xC3\xA1" "bc \xF0\x9F\x8E\xB5"},  // valid text passes unchanged
      {"a\xFF" "b", "a" R "b"},
      {"\xF0\x9F\x8E", R},                 // a sequence cut short counts once
      {"\xE2\x82x", R "x"},
      {"\xE0\x80\x80", R R R},             // overlong: no byte starts a valid run
      {"\xED\xA0\x80", R R R},             // a surrogate
      {"\xF4\x90\x80\x80", R R R R},       // above U+10FFFF
      {"\x80\x80", R R},
  };
  for (const auto& c : cases) EXPECT_EQ(json::lossy_utf8(c.bytes), c.text) << c.bytes;
}

#undef R

}  // namespace
}  // namespace orvalin
