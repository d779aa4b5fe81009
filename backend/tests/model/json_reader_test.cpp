// The reader's grammar, its messages and their positions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/json/json.hpp"
#include "model/records/track.hpp"

namespace orvalin::json {
namespace {

// Folds both outcomes into one string, so that a test compares message and position in a single
// check: "ok" for success, and for a failure the text of to_string, which ends in "at line L
// column C".
std::string text_error(std::string_view input) {
  auto r = parse_text(input);
  return r ? std::string("ok") : r.error().to_string();
}

struct Case {
  const char* input;
  const char* message;
};

TEST(JsonReader, MalformedInputGivesTheMessageAndPosition) {
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[x]", "expected value at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\n\n  [1,\n   x]", "expected value at line 4 column 4"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(c.input), c.message) << "input: " << c.input;
}

TEST(JsonReader, OnlyTheFourWhitespaceCharactersAreSkipped) {
  EXPECT_EQ(text_error(" \t\r\n[ 1 ,\t2 ] \n"), "ok");
  // Form feed and vertical tab are whitespace to C's isspace but not to JSON: before a value they
  // are an unexpected character, after it trailing text.
  EXPECT_EQ(text_error("\f[]"), "expected value at line 1 column 1");
  EXPECT_EQ(text_error("[]\v"), "trailing characters at line 1 column 3");
}

TEST(JsonReader, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  for (const char* open : {"[", "{\"k\":"}) {
    const std::string close = open[0] == '[' ? "]" : "}";
    // Builds depth openers, a number and depth closers: nested(2) with the object opener gives
    // {"k":{"k":1}}. The number is not a level, so depth is the count of containers.
    auto nested = [&](int depth) {
      std::string s;
      for (int i = 0; i < depth; ++i) s += open;
      s += "1";
      for (int i = 0; i < depth; ++i) s += close;
      return s;
    };
    EXPECT_EQ(text_error(nested(127)), "ok") << open;
    EXPECT_NE(text_error(nested(128)).find("recursion limit exceeded"), std::string::npos) << open;
  }
}

TEST(JsonReader, NestingLimitAlsoHoldsInsideASkippedValue) {
  // The unknown key sits one level down, so 126 more levels inside it are fine, 127 are not.
  auto with_skipped = [](int depth) {
    std::string v(depth, '[');
    v += std::string(depth, ']');
    return R"({"id":"a","title":"t","artist":"x","durationSecs":1,"extra":)" + v + "}";
  };
  EXPECT_TRUE(read_text<TrackDto>(with_skipped(126)));
  auto deep = read_text<TrackDto>(with_skipped(127));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(JsonReader, DeepInputDoesNotExhaustTheStack) {
  // The brackets are not closed, so the recursion message, and not one about the end of the input,
  // shows that the reader gives up at the limit.
  const std::string deep(1'000'000, '[');
  EXPECT_EQ(parse_text(deep).error().message, "recursion limit exceeded");
  // TrackDto has no member x, so this input takes the path that skips a value, which needs the
  // same limit as the path that builds one.
  EXPECT_EQ(read_text<TrackDto>(R"({"x":)" + deep).error().message, "recursion limit exceeded");
}

// The document, each element and each member count; what a record skips does not, since it is
// never built.
TEST(JsonReader, AReplyHoldsAtMostItsCountOfValues) {
  const std::string track = R"({"id":"a","title":"t","artist":"x","durationSecs":1,"extra":[[1,2],[3,4]]})";
  struct Count {
    std::string input;
    std::size_t values;
  };
  // Keys add nothing of their own: {"a":[1,{"b":null}]} is the outer object, the list, 1, the
  // inner object and null, which makes 5.
  for (const Count& c : std::vector<Count>{{"1", 1},
                                           {"[]", 1},
                                           {"[[],[]]", 3},
                                           {R"({"a":[1,{"b":null}]})", 5},
                                           {R"([{}, "x", 2.5, true])", 5}}) {
    SCOPED_TRACE(c.input);
    // The limit is inclusive: the exact count passes and one less fails. For "1" that means a
    // limit of 0, which therefore does not stand for "no limit".
    EXPECT_TRUE(parse_bytes(c.input, c.values));
    const auto over = parse_bytes(c.input, c.values - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "value limit exceeded");
  }
  // One track: itself and its five members, the skipped member's contents not counted.
  EXPECT_TRUE(read_bytes<std::vector<TrackDto>>("[" + track + "]", 7));
  // Column 54 is the opening quote of "extra": a member is charged when its key is reached, and
  // the list, the track and four members have used up the six.
  EXPECT_EQ(read_bytes<std::vector<TrackDto>>("[" + track + "]", 6).error().to_string(),
            "value limit exceeded at line 1 column 54");

  // A flood of empty arrays stops at the limit, long before its end; without one it all reads.
  std::string flood = "[";
  for (int i = 0; i < 100'000; ++i) flood += i ? ",[]" : "[]";
  flood += "]";
  // The document takes the first value, so the 1000th empty array is the one too many. The arrays
  // start at columns 2, 5, 8 and so on, which puts it at 2 + 3 * 999 = 2999.
  EXPECT_EQ(parse_bytes(flood, 1'000).error().to_string(), "value limit exceeded at line 1 column 2999");
  EXPECT_TRUE(parse_bytes(flood));
  EXPECT_TRUE(parse_text(flood));
}

// A text past the limit is cut on a whole character, escapes read first; or it refuses the read.
TEST(JsonReader, ATextPastItsLimitIsCutOnAWholeCharacterOrRefused) {
  struct Case {
    std::string input;
    std::size_t limit;
    std::string cut;
  };
  // The limit counts decoded characters, not bytes: two è take four bytes and fit a limit of 2,
  // and an escaped quote counts as one. A text of exactly the limit, as "abc" with 3, is neither
  // cut nor refused.
  for (const Case& c : std::vector<Case>{{R"("abcdef")", 3, "abc"},
                                         {"\"\u00e8\u00e8\u00e8\"", 2, "\u00e8\u00e8"},
                                         {"\"a\u00e8\u00e8\"", 2, "a\u00e8"},
                                         {"\"\U0001F3B5\U0001F3B5x\"", 1, "\U0001F3B5"},
                                         {R"("a\"b\\c")", 3, "a\"b"},
                                         {R"("abc")", 3, "abc"}}) {
    SCOPED_TRACE(c.input);
    const auto cut = read_bytes<std::string>(c.input, Reader::kNoValueLimit, TextLimit{c.limit});
    ASSERT_TRUE(cut) << cut.error().to_string();
    EXPECT_EQ(*cut, c.cut);
    const auto refused = read_bytes<std::string>(c.input, Reader::kNoValueLimit, TextLimit{c.limit, true});
    EXPECT_EQ(refused ? *refused : refused.error().message, c.input == R"("abc")" ? "abc" : "text limit exceeded");
  }
  // Keys too, so that a member named by a long text is held to the same bound.
  const auto object = parse_bytes(R"({"abcdef":"x"})", Reader::kNoValueLimit, TextLimit{3});
  ASSERT_TRUE(object);
  EXPECT_TRUE(object->find("abc"));
}

TEST(JsonReader, NumbersKeepTheirKind) {
  // The list walks the edges of both 64-bit integer ranges: one step beyond them a number becomes
  // a float and not an error. A fraction or an exponent also makes a float, even when the number
  // is whole, as in 3.0 and 1e3.
  auto v = parse_text("[0, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808, "
                      "-9223372036854775809, -0, 3.0, 1e3, 1e-400]");
  ASSERT_TRUE(v) << v.error().to_string();
  const auto& a = v->as_array();
  EXPECT_EQ(a[0].kind(), Value::Kind::UInt);
  EXPECT_EQ(a[1].as_uint(), UINT64_MAX);
  EXPECT_EQ(a[2].kind(), Value::Kind::Float);  // above u64 counts as floating point
  EXPECT_EQ(a[3].as_int(), -1);
  EXPECT_EQ(a[4].as_int(), INT64_MIN);
  EXPECT_EQ(a[5].kind(), Value::Kind::Float);
  EXPECT_EQ(a[6].kind(), Value::Kind::Float);  // -0 is a float
  EXPECT_TRUE(std::signbit(a[6].as_float()));
  EXPECT_EQ(a[7].kind(), Value::Kind::Float);
  EXPECT_EQ(a[8].as_float(), 1000.0);
  EXPECT_EQ(a[9].as_float(), 0.0);  // underflow reads as zero
}

TEST(JsonReader, StringsDecodeEscapesAndSurrogatePairs) {
  auto v = parse_text(R"(["a\"\\\/\b\f\n\r\t", "\u00e8\ud83c\udfb5", "é"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_array()[0].as_string(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(v->as_array()[1].as_string(), "\xc3\xa8\xf0\x9f\x8e\xb5");
  EXPECT_EQ(v->as_array()[2].as_string(), "\xc3\xa9");
}

TEST(JsonReader, TextMustBeUtf8BeforeReadingButBytesAreCheckedPerString) {
  const std::string bad_in_skipped = R"({"id":"a","title":"t","artist":"x","durationSecs":1,"x":")"
                                     "\xff\"}";
  auto as_text = read_text<TrackDto>(bad_in_skipped);
  ASSERT_FALSE(as_text);
  EXPECT_EQ(as_text.error().message, "invalid unicode code point");
  // From a reply only the strings that are read are checked: a skipped one is dropped unread.
  EXPECT_TRUE(read_bytes<TrackDto>(bad_in_skipped));
  // \xc3 opens a two-byte character, but \x28 is a plain parenthesis and not a continuation byte.
  // This string belongs to a field, so it is decoded and the flaw is found.
  auto read_string = read_bytes<TrackDto>(R"({"id":")" "\xc3\x28" R"(","title":"t","artist":"x","durationSecs":1})");
  ASSERT_FALSE(read_string);
  EXPECT_EQ(read_string.error().message, "invalid unicode code point");
  // Overlong forms and encoded surrogates are not UTF-8.
  for (const char* bad : {"\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\""}) {
    EXPECT_FALSE(parse_bytes(bad)) << bad;
  }
}

TEST(JsonReader, ObjectsInTheDomKeepFirstPlaceAndLastValue) {
  auto v = parse_text(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  const auto& members = v->as_object();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].first, "b");
  EXPECT_EQ(members[0].second.as_uint(), 3u);
  EXPECT_EQ(write_compact(*v), R"({"b":3,"a":2})");

  std::string many = "{";
  // Twenty keys come round twice: k3 is given 3 and later 23, and the later value stays.
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  many.back() = '}';
  auto big = parse_text(many);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->as_object().size(), 20u);
  EXPECT_EQ(big->find("k3")->as_uint(), 23u);
}

TEST(JsonReader, ErrorsFromADomValueHaveNoPosition) {
  auto v = parse_text(R"({"a":"x"})");
  auto r = from_value<std::uint32_t>(*v->find("a"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid type: string \"x\", expected u32");
  EXPECT_EQ(r.error().line, 0u);
}

}  // namespace
}  // namespace orvalin::json
