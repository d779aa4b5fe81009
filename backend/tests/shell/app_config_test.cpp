/*
 * Pins the application's fixed identity and window settings, and the strict version parser. The
 * configuration carries its version both as text and as a parsed SemVer, and the two are checked
 * separately. The parser yields either a complete SemVer or nothing, so a caller never sees a
 * half-read version.
 */
#include "shell/app_config.hpp"

#include <gtest/gtest.h>

namespace orvalin {
namespace {

TEST(AppConfiguration, CarriesTheIdentityAndTheOneWindow) {
  const AppConfiguration c = build_app_configuration();
  EXPECT_EQ(c.identifier, "com.marnovik.app");
  EXPECT_EQ(c.product_name, "Orvalin");
  EXPECT_EQ(c.version_text, "4.4.0");
  // This has to change together with version_text above, or the two forms disagree.
  EXPECT_EQ(c.version, (SemVer{4, 4, 0, {}, {}}));
  EXPECT_EQ(c.package_name, "marnovik");
  EXPECT_EQ(c.authors, "Marnovik");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Orvalin");
  EXPECT_EQ(c.window.width, 900);
  EXPECT_EQ(c.window.height, 600);
  EXPECT_EQ(c.window.min_width, 600);
  EXPECT_EQ(c.window.min_height, 400);
  EXPECT_TRUE(c.window.resizable);
  EXPECT_FALSE(c.window.file_drop_handler);
  EXPECT_EQ(c.entry_page, "index.html");
}

TEST(SemVer, ParsesVersionsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<SemVer> expected;
  };
  // A leading zero is refused in the three numbers and in an all-digit pre-release piece such as
  // "01", but "0a" has a letter and build text may be "007". The twenty nines are more than 64
  // bits hold.
  const Case cases[] = {
      {"4.4.0", SemVer{4, 4, 0, {}, {}}},
      {"0.0.0", SemVer{0, 0, 0, {}, {}}},
      {"10.20.30", SemVer{10, 20, 30, {}, {}}},
      {"1.2.3-rc.1", SemVer{1, 2, 3, "rc.1", {}}},
      {"1.2.3-0a.x-y", SemVer{1, 2, 3, "0a.x-y", {}}},
      {"1.2.3+build.5", SemVer{1, 2, 3, {}, "build.5"}},
      {"1.2.3-beta+007", SemVer{1, 2, 3, "beta", "007"}},
      {"", std::nullopt},
      {"4.4", std::nullopt},
      {"4.4.0.1", std::nullopt},
      {"04.4.0", std::nullopt},
      {"4.4.00", std::nullopt},
      {"v4.4.0", std::nullopt},
      {"4.4.0-", std::nullopt},
      {"4.4.0-01", std::nullopt},
      {"4.4.0-a..b", std::nullopt},
      {"4.4.0+", std::nullopt},
      {"4.4.0 ", std::nullopt},
      {"4.-1.0", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_semver(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace orvalin
