#include "library/title_order.hpp"

#include <gtest/gtest.h>

namespace orvalin {
namespace {

std::vector<std::string> sorted_titles(std::vector<std::string> titles) {
  std::vector<TrackDto> tracks;
  for (auto& t : titles) {
    tracks.push_back(TrackDto{});
    tracks.back().title = t;
    tracks.back().id = std::to_string(tracks.size());
  }
  sort_by_title(tracks);
  std::vector<std::string> out;
  for (auto& t : tracks) out.push_back(t.title);
  return out;
}

TEST(TitleOrder, ComparesFullyLowerCasedBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"abc", "Abd", true},
      {"Abd", "\xC3\xA1""bc", true},   // á: its first byte is above every ASCII letter
      {"\xC3\x81""bc", "abd", false},  // Á lower-cases to á
      {"ab", "abc", true},             // a prefix sorts first
      {"ABC", "abc", false},           // equal once lower-cased
      {"abc", "ABC", false},
      {"Zeta", "alpha", false},
  };
  for (const auto& c : cases) EXPECT_EQ(title_less_ci(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(TitleOrder, UsesTheFullUnicodeMapping) {
  EXPECT_EQ(title_sort_key("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ -> οδος
  EXPECT_EQ(title_sort_key("\xC4\xB0"), "i\xCC\x87");  // İ -> i + combining dot above
  // Final sigma: ΟΔΟΣ lower-cases to οδος (ς < σ), so it sorts before οδοσ.
  EXPECT_EQ(sorted_titles({"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"}),
            (std::vector<std::string>{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"}));
}

TEST(TitleOrder, SortIsStable) {
  EXPECT_EQ(sorted_titles({"\xC3\xA1""bc", "Abd", "abc"}), (std::vector<std::string>{"abc", "Abd", "\xC3\xA1""bc"}));
  EXPECT_EQ(sorted_titles({"b", "B", "a", "b"}), (std::vector<std::string>{"a", "b", "B", "b"}));
  EXPECT_EQ(sorted_titles({"B", "b"}), (std::vector<std::string>{"B", "b"}));
}

}  // namespace
}  // namespace orvalin
