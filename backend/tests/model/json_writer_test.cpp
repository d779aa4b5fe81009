// The writer: both forms, string escapes and the float layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "model/json/json.hpp"
#include "model/json/number_format.hpp"

namespace orvalin::json {
namespace {

// Plain notation holds from 1e-5 up to just under 1e16; outside that range the exponent form is
// used, with a sign on positive exponents too. Whole numbers keep a ".0", so that they read back
// as floats, and NaN and the infinities become null because JSON has no form for them.
TEST(JsonWriter, SixtyFourBitFloatLayout) {
  const std::vector<std::pair<double, const char*>> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {200.0, "200.0"},
      {245.3, "245.3"},
      {0.35, "0.35"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.25e17, "1.25e+17"},
      {-3.5, "-3.5"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(write_compact(value), text) << value;
}

TEST(JsonWriter, ThirtyTwoBitFloatsUseTheirOwnDigitsAndRange) {
  // Digits and switch points are those of a 32-bit float. Widened to double first, 0.8f would
  // print as 0.800000011920929. The plain form also ends sooner at the top, before 1e13, and
  // reaches further down, where 0.000001 stays plain.
  const std::vector<std::pair<float, const char*>> cases = {
      {0.8f, "0.8"},
      {1.0f, "1.0"},
      {0.000001f, "0.000001"},
      {0.0000004f, "4e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {0.1f, "0.1"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(write_compact(value), text) << value;
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  // Quotes, backslashes and the characters below 0x20 are escaped; the slash, 0x7f and the
  // non-ASCII bytes, here è and U+2028, go through unchanged.
  const std::string s = "q\" b\\ / \b\f\n\r\t \x01\x1f \x7f \xc3\xa8 \xe2\x80\xa8";
  EXPECT_EQ(write_compact(s), "\"q\\\" b\\\\ / \\b\\f\\n\\r\\t \\u0001\\u001f \x7f \xc3\xa8 \xe2\x80\xa8\"");
  EXPECT_EQ(write_compact(std::string("C:\\Music\\a.mp3")), R"("C:\\Music\\a.mp3")");
}

TEST(JsonWriter, IndentedFormPutsEmptyContainersOnTheKeyLine) {
  Value doc(Value::Object{});
  doc.set("empty_object", Value(Value::Object{}));
  doc.set("empty_list", Value(Value::Array{}));
  doc.set("list", Value(Value::Array{Value(std::uint64_t{1}), Value("x")}));
  Value inner(Value::Object{});
  inner.set("k", Value(true));
  doc.set("object", inner);
  EXPECT_EQ(write_indented(doc),
            "{\n"
            "  \"empty_object\": {},\n"
            "  \"empty_list\": [],\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"object\": {\n"
            "    \"k\": true\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_compact(doc), R"({"empty_object":{},"empty_list":[],"list":[1,"x"],"object":{"k":true}})");
  EXPECT_EQ(write_indented(Value(Value::Object{})), "{}");
}

TEST(JsonWriter, IntegersAreWrittenPlain) {
  // The largest u64 shows that integers do not pass through a double, which would round it to
  // 18446744073709551616.
  EXPECT_EQ(write_compact(std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
  EXPECT_EQ(write_compact(std::uint32_t{0}), "0");
  EXPECT_EQ(write_compact(Value(std::int64_t{-42})), "-42");
}

TEST(JsonWriter, DomRoundTripKeepsOrderAndNumbers) {
  const std::string text = R"({"z":[1,-2,2.5,-0.0,1e+16],"a":{"s":"\u00e8"},"n":null,"b":false})";
  auto v = parse_text(text);
  ASSERT_TRUE(v);
  // The output is not the input byte for byte: the escaped è comes back as the character itself,
  // since the DOM holds decoded text.
  EXPECT_EQ(write_compact(*v), R"({"z":[1,-2,2.5,-0.0,1e+16],"a":{"s":"è"},"n":null,"b":false})");
}

}  // namespace
}  // namespace orvalin::json
