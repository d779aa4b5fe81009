#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include "model/json/json.hpp"

namespace orvalin {
namespace {

TEST(CallMessage, ReadsTheNameAndTheArgumentsAsGiven) {
  struct Case {
    const char* text;
    const char* name;
    const char* payload;  // compact JSON
  };
  const Case cases[] = {
      {R"({"cmd":"player_seek","args":{"positionSecs":1.5}})", "player_seek", R"({"positionSecs":1.5})"},
      {R"({"cmd":"player_play"})", "player_play", "{}"},
      {R"({"args":[1,2],"cmd":"x"})", "x", "[1,2]"},
      {R"({"cmd":"x","args":null})", "x", "null"},
      {R"({"cmd":"GET_APP_INFO ","args":{}})", "GET_APP_INFO ", "{}"},
      {R"({"cmd":"","args":{}})", "", "{}"},
      {" {\"cmd\":\"caf\\u00e9\"} \n", "caf\xc3\xa9", "{}"},
  };
  for (const auto& c : cases) {
    auto call = parse_call_message(c.text);
    ASSERT_TRUE(call) << c.text << ": " << call.error();
    EXPECT_EQ(call->name, c.name) << c.text;
    EXPECT_EQ(json::write_compact(call->payload), c.payload) << c.text;
  }
}

TEST(CallMessage, RefusesWhatTheShimNeverSends) {
  for (const char* text : {"", "nope", "[\"cmd\"]", "\"cmd\"", "{}", R"({"cmd":7})", R"({"cmd":null})",
                           R"({"cmd":"x"} trailing)", R"({"cmd":"x")"}) {
    auto call = parse_call_message(text);
    ASSERT_FALSE(call) << text;
    EXPECT_EQ(call.error().rfind("shell error: invalid bridge message", 0), 0u) << call.error();
  }
}

TEST(Envelope, WrapsResultsAndErrorsSoTheShimCanTellThemApart) {
  EXPECT_EQ(ok_envelope("null"), R"({"ok":null})");
  EXPECT_EQ(ok_envelope(""), R"({"ok":null})");
  EXPECT_EQ(ok_envelope(R"({"name":"Orvalin"})"), R"({"ok":{"name":"Orvalin"}})");
  EXPECT_EQ(ok_envelope(R"("err")"), R"({"ok":"err"})");

  // Whatever the error text holds comes back out of the envelope unchanged.
  const std::string texts[] = {
      "Command x not found",
      "quote \" backslash \\ slash / </script>",
      "line\nbreak\ttab\x01",
      "sep \xe2\x80\xa8 \xe2\x80\xa9 end",
      "",
  };
  for (const auto& text : texts) {
    const std::string envelope = err_envelope(text);
    auto parsed = json::parse_text(envelope);
    ASSERT_TRUE(parsed) << envelope;
    ASSERT_TRUE(parsed->is_object());
    EXPECT_EQ(parsed->as_object().size(), 1u);
    const json::Value* err = parsed->find("err");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->as_string(), text);
  }
}

TEST(PageOrigin, IsTheFixedOriginWithAnyPath) {
  const std::pair<const char*, bool> cases[] = {
      {"orvalin://localhost/", true},
      {"orvalin://localhost", true},
      {"orvalin://localhost/index.html?x=1#y", true},
      {"orvalin://localhost?x", true},
      {"orvalin://localhost.evil/", false},
      {"orvalin://localhost:8080/", false},
      {"orvalin://localhostx/", false},
      {"orvalin://cover/tmp/a.jpg", false},
      {"http://localhost/", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(is_page_origin(uri), expected) << uri;
}

}  // namespace
}  // namespace orvalin
