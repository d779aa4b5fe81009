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

TEST(LeadingCharacters, CountsCharactersAndNeverSplitsOne) {
  const std::string mixed = "a\xC3\xA8\xE2\x82\xAC\xF0\x9F\x8E\xB5z";  // a è € 🎵 z
  EXPECT_EQ(json::leading_characters(mixed, 0), "");
  EXPECT_EQ(json::leading_characters(mixed, 1), "a");
  EXPECT_EQ(json::leading_characters(mixed, 2), "a\xC3\xA8");
  EXPECT_EQ(json::leading_characters(mixed, 4), "a\xC3\xA8\xE2\x82\xAC\xF0\x9F\x8E\xB5");
  EXPECT_EQ(json::leading_characters(mixed, 5), mixed);
  EXPECT_EQ(json::leading_characters(mixed, 1000), mixed);
  EXPECT_EQ(json::leading_characters("", 3), "");
}

}  // namespace
}  // namespace orvalin
