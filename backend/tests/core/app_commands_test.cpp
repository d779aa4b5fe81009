/*
 * Checks the command that describes the app and the one that opens external addresses. The address
 * tests pass open_external a fake opener that records what it is handed, so nothing is launched
 * and the address can be compared byte for byte. A refused address must come back as an error
 * without the opener being reached. When the opener itself fails, its text must come back as the
 * error.
 */
#include "core/app_commands.hpp"

#include <gtest/gtest.h>

#include "core_fakes.hpp"
#include "core/app_version.hpp"
#include "model/json/json.hpp"

namespace orvalin {
namespace {

// The whole text is compared, so a reordered key or an added space fails this test just as a wrong
// value would.
TEST(GetAppInfo, AnswersNamePlatformVersionInThatOrder) {
  // The version is the project's, as CMakeLists.txt sets it.
  EXPECT_EQ(json::write_compact(get_app_info()),
            std::string(R"({"name":"Orvalin","platform":"linux","version":")") + kAppVersion + R"("})");
}

TEST(OpenExternal, OnlyWebAddressesReachTheOpenerUnchanged) {
  struct Case {
    std::string url;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"https://x", true},
      {"HTTPS://x", true},
      {"hTtP://example.com/a?b=c&d=\"e\"", true},
      {"http://", true},
      {"file:///etc/passwd", false},
      {"/tmp", false},
      {"mailto:a@b", false},
      {"javascript:alert(1)", false},
      {"tel:123", false},
      {"", false},
      {" https://x", false},
      {"https:/x", false},
      {"httpx://x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A fresh opener for each case keeps addresses recorded earlier out of the comparison.
    testing::FakeUrlOpener opener;
    auto result = open_external(opener, c.url);
    EXPECT_EQ(result.has_value(), c.opens);
    if (c.opens) {
      EXPECT_EQ(opener.opened, std::vector<std::string>{c.url});
    } else {
      EXPECT_TRUE(opener.opened.empty());
      EXPECT_EQ(result.error(), "indirizzo non valido: si possono aprire solo indirizzi http:// o https://");
    }
  }
}

TEST(OpenExternal, AnOpenerFailureIsItsOwnPlainText) {
  testing::FakeUrlOpener opener;
  opener.failure = "No application is registered as handling this file";
  auto result = open_external(opener, "https://x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No application is registered as handling this file");
}

}  // namespace
}  // namespace orvalin
