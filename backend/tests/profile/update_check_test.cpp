// The update check: version comparison and the release endpoint's replies, against a loopback fake.
#include <gtest/gtest.h>

#include "fake_identity_server.hpp"
#include "model/json/json.hpp"
#include "profile/update_check.hpp"

namespace orvalin {
namespace {

using testing::FakeReleaseServer;
using testing::ScriptedReply;

// The text is cut at dots, hyphens and plus signs, and a piece that is not all digits, or is too
// big for 32 bits, is dropped whole. Later pieces then move up a place: "v4.5.0" loses "v4" and
// gives {5, 0}, not {4, 5, 0}.
TEST(VersionParts, OnlyPiecesOfDigitsThatFitCount) {
  using Parts = std::vector<std::uint32_t>;
  EXPECT_EQ(parse_version_parts("4.5.0-beta.2"), (Parts{4, 5, 0, 2}));
  EXPECT_EQ(parse_version_parts("4.5.0+7"), (Parts{4, 5, 0, 7}));
  EXPECT_EQ(parse_version_parts("v4.5.0"), (Parts{5, 0}));
  // 4294967296 is one more than 32 bits hold, so it leaves no part and the 1 takes second place;
  // 4294967295, the largest that fits, is kept.
  EXPECT_EQ(parse_version_parts("4.4294967296.1"), (Parts{4, 1}));
  EXPECT_EQ(parse_version_parts("4.4294967295"), (Parts{4, 4294967295u}));
  // The empty piece between the dots, the 1 with a space before it and the empty end after the
  // plus give nothing.
  EXPECT_EQ(parse_version_parts("4..5- 1+"), (Parts{4, 5}));
  EXPECT_EQ(parse_version_parts(""), Parts{});
}

TEST(VersionParts, NewerIsAStrictlyLaterVersion) {
  struct Case {
    const char* candidate;
    const char* reference;
    bool newer;
  };
  // Parts are compared in order and a missing one counts as zero, so 4.4 and 4.4.0 are equal both
  // ways. The beta is {4, 5, 0, 2} against {4, 5, 0}, which ranks it above the plain release.
  // "v4.4.1" becomes {4, 1}, and its 1 loses to the second 4 of {4, 4, 0}.
  for (const Case& c : std::vector<Case>{{"4.5.0", "4.4.0", true},
                                         {"4.4.0", "4.5.0", false},
                                         {"4.4", "4.4.0", false},
                                         {"4.4.0", "4.4", false},
                                         {"4.10.0", "4.9.0", true},
                                         {"4.5.0-beta.2", "4.5.0", true},
                                         {"4.5.0+7", "4.5.0", true},
                                         {"v4.5.0", "4.4.0", true},
                                         {"v4.4.1", "4.4.0", false},
                                         {"4.4294967296.1", "4.0.9", true},
                                         {"4.4294967296.1", "4.2", false},
                                         {"", "4.4.0", false},
                                         {"", "", false},
                                         {"4294967295", "4294967294", true}}) {
    EXPECT_EQ(is_newer_version(c.candidate, c.reference), c.newer) << c.candidate << " vs " << c.reference;
  }
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(CheckUpdate, TheRepliesAsThePageGetsThem) {
  FakeReleaseServer release;
  ScriptedReply html = ScriptedReply::json("<html>manutenzione</html>");
  html.content_type = "text/html";
  struct Case {
    ScriptedReply reply;
    std::string answer;
  };
  // A field of the wrong type, or JSON that is no object, reads as empty text instead of failing,
  // and an empty version announces no update. The extra size field is not passed on. An error
  // status or an undecodable body gives an error instead.
  const std::vector<Case> cases = {
      {ScriptedReply::json(R"({"version":"4.5.0","url":"https://vey.example/d","notes":"Novità","size":3})"),
       R"({"current":"4.4.0","latest":"4.5.0","url":"https://vey.example/d","notes":"Novità","updateAvailable":true})"},
      {ScriptedReply::json(R"({"version":"4.4.0"})"),
       R"({"current":"4.4.0","latest":"4.4.0","url":"","notes":"","updateAvailable":false})"},
      {ScriptedReply::json(R"({"version":5,"url":null,"notes":["x"]})"),
       R"({"current":"4.4.0","latest":"","url":"","notes":"","updateAvailable":false})"},
      {ScriptedReply::json(R"(["4.9.0"])"), R"({"current":"4.4.0","latest":"","url":"","notes":"","updateAvailable":false})"},
      {ScriptedReply::status_only(404), "errore server: 404 Not Found"},
      {ScriptedReply::status_only(402), "errore server: 402 Payment Required"},
      {html, "risposta del server non valida: error decoding response body"},
      {ScriptedReply::status_only(200), "risposta del server non valida: error decoding response body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    release.reply(c.reply);
    auto r = check_update(release.base_url(), "4.4.0");
    // Success and failure are folded into one string, so a single table covers both.
    EXPECT_EQ(r ? json::write_compact(*r) : r.error().display(), c.answer);
  }
  // A version is any short text without control or direction marks; anything else is an invalid
  // reply, which the page keeps silent about.
  const std::string invalid_version = "risposta del server non valida: invalid version in response body";
  // The limit is 64 characters, not bytes: 65 of the two-byte è are refused here, while 4 plain
  // characters and 60 of them, 124 bytes, pass below. "\x7F" stands apart from "4.5" because the
  // hex escape would otherwise take the 4 as another digit.
  for (const std::string& version : std::vector<std::string>{
           std::string(1'000'000, '9'), std::string(65, '1'), repeated("\u00E8", 65), "4.5.0\n", "4.5\t0", "\x7F" "4.5",
           "4.5.0\u0085", "4.5.0\u202E", "\u200F" "4.5.0", "4.5\u2066.0", "4.5\u061C", "\u200E"}) {
    SCOPED_TRACE(version.substr(0, 40));
    release.reply(ScriptedReply::json(R"({"version":)" + json::write_compact(version) + "}"));
    auto r = check_update(release.base_url(), "4.4.0");
    // The cut keeps the failure message readable should the version of a million digits ever be
    // accepted.
    EXPECT_EQ(r ? json::write_compact(*r).substr(0, 200) : r.error().display(), invalid_version);
  }
  // Every other text is read as the comparison reads it: a later release is announced.
  struct Announced {
    std::string version;
    bool newer;
  };
  // 64 ones overflow and leave no parts, so nothing is newer. "4.5.0rc1" loses its last piece but
  // {4, 5} still beats {4, 4, 0}. "<b>4.5.0</b>" keeps only the 5, which beats the leading 4, and
  // "-1" is {1}, which does not.
  for (const Announced& c : std::vector<Announced>{
           {std::string(64, '1'), false}, {"4." + std::string(62, 'x'), false}, {"4.5." + repeated("\u00E8", 60), true},
           {"v4.5.0", true}, {"4.5.0-beta.2", true}, {"4.5.0+7", true}, {"4.5.0-rc1+build.5", true}, {"4", false},
           {"4.5.0rc1", true}, {"4.5.0 beta", true}, {"4.5.0.build7", true}, {"4.5.0 (2027)", true}, {"4..4.1", true},
           {"4.5.0-\u00E8", true}, {"4.5.\u00E8\u00E8", true}, {"latest", false}, {"<b>4.5.0</b>", true}, {"V 4.5", true},
           {".4.5", true}, {"-1", false}}) {
    SCOPED_TRACE(c.version);
    release.reply(ScriptedReply::json(R"({"version":)" + json::write_compact(c.version) + "}"));
    auto r = check_update(release.base_url(), "4.4.0");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->latest, c.version);
    EXPECT_EQ(r->update_available, c.newer);
  }
  for (const auto& request : release.requests()) {
    EXPECT_EQ(request.method + " " + request.target, "GET /api/releases/orvalin/latest");
    EXPECT_EQ(request.header("authorization"), std::nullopt);
  }
  // Nothing normally listens on port 1 of the loopback address, so the connection itself fails.
  // Only the start of the message is compared, as the rest depends on the network layer.
  const auto unreachable = check_update("http://127.0.0.1:1", "4.4.0");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().display().rfind("errore di rete: ", 0), 0u);
}

}  // namespace
}  // namespace orvalin
