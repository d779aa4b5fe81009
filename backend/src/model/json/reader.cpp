/*
 * Parses JSON text in one forward pass over a byte view, with pos_ as the shared cursor. Callers
 * look at the next token and pick the method for it; containers run next_key or next_element until
 * they return false and then close with end_object or end_array. Unwanted values go through the
 * skip methods, which check syntax and build nothing. Errors are thrown as ReadFailure holding a
 * byte index, and to_error turns that index into a line and column only at the end.
 */
#include "model/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "model/json/number_format.hpp"
#include "model/json/utf8.hpp"

namespace orvalin::json {

void fail_unpositioned(std::string message) { throw ReadFailure{std::move(message), 0, false}; }

std::string Error::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::UInt: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Int: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float: break;
  }
  return "floating point `" + format_f64(n.f) + "`";
}

std::string describe_string(std::string_view s) { return "string " + debug_quoted(s); }

// Quotes, backslashes and control bytes are escaped; bytes from 0x80 up pass unchanged, so UTF-8
// text stays readable.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
          out += "}";
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m.append(found).append(", expected ").append(expected);
  return m;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string m = "invalid value: ";
  m.append(found).append(", expected ").append(expected);
  return m;
}

// Points just behind what was consumed, so a caller steps over the offending character before it
// fails.
void Reader::fail(std::string_view message) const {
  throw ReadFailure{std::string(message), pos_, true};
}

// For a character that was looked at but not consumed: counts it in, so that the column is that of
// the character itself, and stops at the end of the input. In [1,] the cursor stands at index 3
// and the reported column is 4.
void Reader::fail_peek(std::string_view message) const {
  throw ReadFailure{std::string(message), std::min(in_.size(), pos_ + 1), true};
}

// The column is the number of bytes between the start of the line and the index, so characters of
// several bytes count more than once, and an index just behind a newline gives column 0 of the
// next line.
Error Reader::to_error(const ReadFailure& failure) const {
  const std::size_t i = std::min(failure.index, in_.size());
  const std::string_view before = in_.substr(0, i);
  const auto last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return Error{failure.message, line, i - line_start};
}

std::uint16_t Reader::read_hex4() {
  if (in_.size() - pos_ < 4) {
    pos_ = in_.size();
    fail("EOF while parsing a string");
  }
  std::uint16_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = in_[pos_ + k];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else {
      // All four characters are consumed even when the first is wrong, which sets the reported
      // position.
      pos_ += 4;
      fail("invalid escape");
    }
    v = static_cast<std::uint16_t>((v << 4) | d);
  }
  pos_ += 4;
  return v;
}

void Reader::read_escape(std::string& scratch) {
  // The backslash was consumed.
  if (pos_ >= in_.size()) fail("EOF while parsing a string");
  const char c = in_[pos_++];
  switch (c) {
    case '"': scratch.push_back('"'); return;
    case '\\': scratch.push_back('\\'); return;
    case '/': scratch.push_back('/'); return;
    case 'b': scratch.push_back('\b'); return;
    case 'f': scratch.push_back('\f'); return;
    case 'n': scratch.push_back('\n'); return;
    case 'r': scratch.push_back('\r'); return;
    case 't': scratch.push_back('\t'); return;
    case 'u': break;
    default: fail("invalid escape");
  }
  const std::uint16_t n = read_hex4();
  if (n >= 0xDC00 && n <= 0xDFFF) fail("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(scratch, n);
    return;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (pos_ >= in_.size()) fail("EOF while parsing a string");
  if (in_[pos_] != '\\') {
    ++pos_;
    fail("unexpected end of hex escape");
  }
  ++pos_;
  if (pos_ >= in_.size()) fail("EOF while parsing a string");
  if (in_[pos_] != 'u') {
    ++pos_;
    fail("unexpected end of hex escape");
  }
  ++pos_;
  const std::uint16_t n2 = read_hex4();
  if (n2 < 0xDC00 || n2 > 0xDFFF) fail("lone leading surrogate in hex escape");
  append_utf8(scratch, 0x10000 + ((static_cast<char32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)));
}

namespace {

// Index of the first '"', '\\' or control character at or after `from`, or the size.
inline std::size_t scan_plain(std::string_view in, std::size_t from) {
  // Read as unsigned, since a signed char would make UTF-8 bytes from 0x80 up negative and they
  // would pass for control characters.
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = from;
  while (i < n) {
    const unsigned char c = s[i];
    if (c == '"' || c == '\\' || c < 0x20) return i;
    ++i;
  }
  return n;
}

}  // namespace

// Starts behind the opening quote and ends behind the closing one. Without escapes the result is a
// view of the input and scratch is not touched; from the first escape on, the text is gathered in
// scratch. The view is therefore good only while the input lives and scratch is left alone.
std::string_view Reader::read_string(std::string& scratch) {
  const std::size_t start = pos_;
  std::size_t i = scan_plain(in_, pos_);
  bool copied = false;
  // Start of the run not yet copied to scratch. For a\nb the run a is appended, then the newline,
  // then segment moves to b, which is appended at the closing quote.
  std::size_t segment = start;
  for (;;) {
    if (i >= in_.size()) {
      pos_ = in_.size();
      fail("EOF while parsing a string");
    }
    const char c = in_[i];
    if (c == '"') {
      pos_ = i + 1;
      std::string_view result;
      if (!copied) {
        result = in_.substr(start, i - start);
      } else {
        scratch.append(in_.substr(segment, i - segment));
        result = scratch;
      }
      // In Text mode read_text has checked the whole input before; bytes from a reply are checked
      // here, one string at a time, after escapes are decoded.
      if (mode_ == Mode::Bytes && !is_valid_utf8(result)) fail("invalid unicode code point");
      // A character takes one byte at least, so only a longer text can be past the limit.
      if (result.size() > text_.max_chars) {
        const std::string_view kept = leading_characters(result, text_.max_chars);
        // Equal sizes mean that the text is long only in bytes: with a limit of 4, four characters
        // of two bytes each are kept whole.
        if (kept.size() < result.size()) {
          if (text_.refuse_longer) fail("text limit exceeded");
          // A text read into the scratch is cut there: its reader may take the scratch whole.
          if (result.data() == scratch.data()) {
            scratch.resize(kept.size());
            result = scratch;
          } else {
            result = kept;
          }
        }
      }
      return result;
    }
    if (c == '\\') {
      if (!copied) {
        // The caller may pass the same scratch for each key, so the last one's content has to go
        // first.
        scratch.clear();
        copied = true;
      }
      scratch.append(in_.substr(segment, i - segment));
      pos_ = i + 1;
      read_escape(scratch);
      segment = pos_;
      i = scan_plain(in_, pos_);
      continue;
    }
    // A raw control character.
    pos_ = i + 1;
    fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Checks control characters and the form of escapes like read_string, but neither UTF-8, surrogate
// pairs nor the text limit, as the content is dropped.
void Reader::skip_string() {
  std::size_t i = scan_plain(in_, pos_);
  for (;;) {
    if (i >= in_.size()) {
      pos_ = in_.size();
      fail("EOF while parsing a string");
    }
    const char c = in_[i];
    if (c == '"') {
      pos_ = i + 1;
      return;
    }
    if (c == '\\') {
      pos_ = i + 1;
      if (pos_ >= in_.size()) fail("EOF while parsing a string");
      const char e = in_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': read_hex4(); break;  // any code unit: a skipped string is not decoded
        default: fail("invalid escape");
      }
      i = scan_plain(in_, pos_);
      continue;
    }
    pos_ = i + 1;
    fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

namespace {
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
}  // namespace

// Expects the cursor on a minus sign or a digit. Integers from 0 to 2^64-1 become UInt, negative
// ones down to -2^63 become Int, and a fraction, an exponent or a larger magnitude makes a Float.
Number Reader::read_number() {
  const std::size_t start = pos_;
  bool negative = false;
  if (in_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= in_.size()) fail("EOF while parsing a value");
  const char first = in_[pos_++];
  if (!is_digit(first)) fail("invalid number");
  const std::size_t int_start = pos_ - 1;
  if (first == '0') {
    // JSON allows no leading zeros, so 01 fails at the 1.
    if (pos_ < in_.size() && is_digit(in_[pos_])) fail_peek("invalid number");
  } else {
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  long exponent_adjust = 0;  // for telling overflow from underflow
  if (pos_ < in_.size() && in_[pos_] == '.') {
    is_float = true;
    ++pos_;
    const std::size_t frac_start = pos_;
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
    if (pos_ == frac_start) {
      if (pos_ < in_.size()) fail_peek("invalid number");
      fail_peek("EOF while parsing a value");
    }
  }
  if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) {
      exp_negative = in_[pos_] == '-';
      ++pos_;
    }
    if (pos_ >= in_.size()) fail("EOF while parsing a value");
    if (!is_digit(in_[pos_])) {
      ++pos_;
      fail("invalid number");
    }
    long e = 0;
    while (pos_ < in_.size() && is_digit(in_[pos_])) {
      // Growth stops once e has reached 100000, so a long run of exponent digits cannot overflow;
      // the remaining digits are still consumed.
      if (e < 100000) e = e * 10 + (in_[pos_] - '0');
      ++pos_;
    }
    exponent_adjust = exp_negative ? -e : e;
  }

  Number n;
  if (!is_float) {
    std::uint64_t significand = 0;
    auto [ptr, ec] = std::from_chars(in_.data() + int_start, in_.data() + int_end, significand);
    (void)ptr;
    if (ec == std::errc()) {
      if (!negative) {
        n.kind = Number::Kind::UInt;
        n.u = significand;
        return n;
      }
      if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
        // -0, and negatives beyond i64, are floating point
        n.kind = Number::Kind::Float;
        n.f = -static_cast<double>(significand);
        if (significand > (std::uint64_t{1} << 63)) {
          std::from_chars(in_.data() + start, in_.data() + pos_, n.f);
        }
        return n;
      }
      n.kind = Number::Kind::Int;
      // Unsigned subtraction wraps as wanted: 5 gives 2^64-5, which is -5 as a signed number, and
      // 2^63 gives the lowest i64, whose magnitude has no signed form.
      n.i = static_cast<std::int64_t>(0 - significand);
      return n;
    }
    // Above u64: read as floating point below.
  }
  n.kind = Number::Kind::Float;
  auto [ptr, ec] = std::from_chars(in_.data() + start, in_.data() + pos_, n.f);
  (void)ptr;
  // std::from_chars reports the same error for too large and too small and leaves n.f unchanged,
  // so the decimal order is worked out from the text. 1e400 has order 1 and exponent 400, together
  // above zero, and fails; 1e-400 gives -399 and reads as zero.
  if (ec == std::errc::result_out_of_range) {
    // Overflow is an error; underflow reads as zero.
    long order = 0;  // decimal position of the first significant digit
    std::size_t k = int_start;
    while (k < int_end && in_[k] == '0') ++k;
    if (k < int_end) {
      order = static_cast<long>(int_end - k);
    } else {
      // Skips the point. In 0.001 two zeros follow it, so the order is -2.
      std::size_t f = int_end + 1;
      long zeros = 0;
      while (f < in_.size() && in_[f] == '0') { ++zeros; ++f; }
      order = -zeros;
    }
    if (order + exponent_adjust > 0) fail("number out of range");
    n.f = negative ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    fail("invalid number");
  }
  return n;
}

// The caller has consumed the first letter. What follows the word is not looked at, so in nullx
// the x is left for the next step to refuse.
void Reader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= in_.size()) fail("EOF while parsing a value");
    if (in_[pos_++] != expected) fail("expected ident");
  }
}

// Reads the unexpected scalar to name it in the message, as in: invalid type: null, expected a
// string. Broken syntax inside that scalar is reported in place of the type. Arrays and objects
// are named by their bracket and not read.
void Reader::fail_invalid_type(std::string_view expected) {
  const int c = peek_token();
  std::string found;
  switch (c) {
    case 'n': bump(); read_ident("ull"); found = "null"; break;
    case 't': bump(); read_ident("rue"); found = "boolean `true`"; break;
    case 'f': bump(); read_ident("alse"); found = "boolean `false`"; break;
    case '"': {
      bump();
      std::string scratch;
      found = describe_string(read_string(scratch));
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        found = describe_number(read_number());
        break;
      }
      fail_peek("expected value");
  }
  fail(invalid_type(found, expected));
}

// False means that the closing brace is next and still unread, for end_object to take. first
// belongs to the caller and has to start true for each object, as it tells whether a comma is due.
bool Reader::next_key(bool& first, std::string_view& key, std::string& scratch) {
  int c = peek_token();
  if (c == '}') return false;
  if (c == kEnd) fail_peek("EOF while parsing an object");
  if (first) {
    first = false;
  } else if (c == ',') {
    bump();
    c = peek_token();
  } else {
    fail_peek("expected `,` or `}`");
  }
  if (c == '"') {
    // One count for the whole member, key and value; next_element does the same for an element,
    // and read_all counts the outermost value. {"a":[1,2]} thus counts four times.
    count_value();
    bump();
    key = read_string(scratch);
    return true;
  }
  if (c == '}') fail_peek("trailing comma");
  if (c == kEnd) fail_peek("EOF while parsing a value");
  fail_peek("key must be a string");
}

void Reader::object_colon() {
  const int c = peek_token();
  if (c == ':') {
    bump();
    return;
  }
  if (c == kEnd) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

bool Reader::next_element(bool& first) {
  int c = peek_token();
  if (c == ']') return false;
  if (c == kEnd) fail_peek("EOF while parsing a list");
  if (first) {
    first = false;
  } else if (c == ',') {
    bump();
    c = peek_token();
  } else {
    fail_peek("expected `,` or `]`");
  }
  if (c == ']') fail_peek("trailing comma");
  if (c == kEnd) fail_peek("EOF while parsing a value");
  count_value();
  return true;
}

void Reader::end_object() {
  const int c = peek_token();
  if (c == '}') {
    bump();
    return;
  }
  if (c == ',') fail_peek("trailing comma");
  if (c == kEnd) fail_peek("EOF while parsing an object");
  fail_peek("trailing characters");
}

void Reader::end_array() {
  const int c = peek_token();
  if (c == ']') {
    bump();
    return;
  }
  // The comma is consumed so that the message can depend on what follows it.
  if (c == ',') {
    bump();
    if (peek_token() == ']') fail_peek("trailing comma");
    fail_peek("trailing characters");
  }
  if (c == kEnd) fail_peek("EOF while parsing a list");
  fail_peek("trailing characters");
}

// A missing brace is passed over here, where end_object would throw.
void Reader::end_object_after_failure() {
  if (peek_token() == '}') bump();
}

void Reader::end_array_after_failure() {
  if (peek_token() == ']') bump();
}

void Reader::end_of_input() {
  if (peek_token() != kEnd) fail_peek("trailing characters");
}

// No magnitude is worked out, so 1e999 passes here while read_number fails on it.
void Reader::skip_number() {
  // The same grammar as read_number, without building the value.
  if (in_[pos_] == '-') ++pos_;
  if (pos_ >= in_.size()) fail("EOF while parsing a value");
  const char first = in_[pos_++];
  if (!is_digit(first)) fail("invalid number");
  if (first == '0') {
    if (pos_ < in_.size() && is_digit(in_[pos_])) fail_peek("invalid number");
  } else {
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
  }
  if (pos_ < in_.size() && in_[pos_] == '.') {
    ++pos_;
    const std::size_t frac_start = pos_;
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
    if (pos_ == frac_start) {
      if (pos_ < in_.size()) fail_peek("invalid number");
      fail_peek("EOF while parsing a value");
    }
  }
  if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (pos_ >= in_.size()) fail("EOF while parsing a value");
    if (!is_digit(in_[pos_])) {
      ++pos_;
      fail("invalid number");
    }
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
  }
}

// Each outer round consumes one scalar or one opening bracket; the inner loop then closes finished
// containers and stops at the next slot. In [1,{}] the rounds take [, 1 and {, and the last inner
// loop closes both containers. count_value is not called for what is skipped.
void Reader::skip_value() {
  // An explicit stack of open containers, so that deep input cannot exhaust the call stack.
  std::vector<char> open;
  const int depth_at_start = depth_left_;
  for (;;) {
    const int c = peek_token();
    bool opened = false;
    switch (c) {
      case kEnd: fail_peek("EOF while parsing a value");
      case 'n': bump(); read_ident("ull"); break;
      case 't': bump(); read_ident("rue"); break;
      case 'f': bump(); read_ident("alse"); break;
      case '"': bump(); skip_string(); break;
      case '[':
      case '{':
        enter();
        bump();
        open.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          skip_number();
          break;
        }
        fail_peek("expected value");
    }
    // After a value (or an opening bracket): close what is complete, find the next slot.
    bool accept_comma = !opened;
    for (;;) {
      if (open.empty()) {
        depth_left_ = depth_at_start;
        return;
      }
      const char frame = open.back();
      const int d = peek_token();
      // A comma right after an opening bracket is not accepted; it falls through and fails as a
      // missing value or key.
      if (d == ',' && accept_comma) {
        bump();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        bump();
        open.pop_back();
        leave();
        accept_comma = true;
        continue;
      }
      if (d == kEnd) fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    // open is not empty here, as the inner loop returns in that case. In an object the key and
    // colon are consumed now, so that the next round meets a value in both kinds of container.
    if (open.back() == '{') {
      const int k = peek_token();
      if (k == kEnd) fail_peek("EOF while parsing an object");
      if (k != '"') fail_peek("key must be a string");
      bump();
      skip_string();
      object_colon();
    }
  }
}

}  // namespace orvalin::json
