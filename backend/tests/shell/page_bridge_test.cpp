/*
 * Checks that an event for the page travels as a dictionary of strings with its text unchanged,
 * that text a GVariant string cannot hold yields no dictionary at all, and that the embedded host
 * shim equals its source file.
 */
#include "shell/page_bridge.hpp"

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.hpp"

namespace orvalin {
namespace {

// "&s" lends a pointer into the dictionary, and returning std::string copies it before the caller
// unrefs.
std::string member(GVariant* dict, const char* key) {
  const char* value = nullptr;
  if (!g_variant_lookup(dict, key, "&s", &value)) return "<absent>";
  return value;
}

TEST(EventArguments, PassEventAndPayloadAsStringsOrDropTheEvent) {
  const std::string payload = R"({"title":"quote \" </script> )" "\xe2\x80\xa8" R"( end","n":1})";
  GVariant* args = g_variant_ref_sink(event_arguments("player://state-changed", payload));
  ASSERT_NE(args, nullptr);
  EXPECT_TRUE(g_variant_is_of_type(args, G_VARIANT_TYPE_VARDICT));
  EXPECT_EQ(g_variant_n_children(args), 3u);
  EXPECT_EQ(member(args, "event"), "player://state-changed");
  EXPECT_EQ(member(args, "payload"), payload);
  EXPECT_EQ(member(args, "kept"), "");
  g_variant_unref(args);
  args = g_variant_ref_sink(event_arguments("player://queue-changed", R"({"currentIndex":2})", "queue"));
  EXPECT_EQ(member(args, "kept"), "queue");
  g_variant_unref(args);

  const std::string with_nul("{\"a\":\"x\0y\"}", 12);
  // GVariant strings must be UTF-8 without NULs: 0xff never occurs in UTF-8, and 0xc3 opens a
  // two-byte sequence that is cut short.
  const struct {
    std::string event, payload;
  } dropped[] = {
      {"player://x", "\"\xff\""},
      {"player://\xc3", "null"},
      {"player://x", with_nul},
      {std::string("player\0x", 8), "null"},
  };
  for (const auto& d : dropped) EXPECT_EQ(event_arguments(d.event, d.payload), nullptr) << d.payload;
}

TEST(HostShim, IsEmbeddedAsWritten) {
  const std::string text = testing::file_text(ORV_HOST_SHIM_FILE);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(host_shim_source(), text);
}

}  // namespace
}  // namespace orvalin
