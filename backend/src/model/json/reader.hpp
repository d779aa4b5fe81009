#pragma once
// The strict pull reader under every record. Failures are thrown as ReadFailure inside the
// json layer only; the public functions of json.hpp turn them into Error values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/json/error.hpp"

namespace orvalin::json {

// A failure inside the reader. An unpositioned failure (a record rule broken) gets the
// position where the enclosing value ends, the way a reader reports it to the user.
struct ReadFailure {
  std::string message;
  std::size_t index = 0;
  bool positioned = false;
};

[[noreturn]] void fail_unpositioned(std::string message);

// A number as the reader met it.
struct Number {
  enum class Kind { UInt, Int, Float } kind = Kind::UInt;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// "integer `5`", "floating point `2001.0`".
std::string describe_number(const Number& n);
// A text quoted for a message: in double quotes, with \" \\ \n \r \t and \0 escaped by a backslash
// and the other control characters as \u{hex} ("a\"b", "\u{1b}"); everything else as it stands.
std::string debug_quoted(std::string_view s);
// The text of a string for a message: string "a\"b".
std::string describe_string(std::string_view s);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);

// The longest string (key or value) a read keeps, in characters: a longer one is cut on a whole
// character, or fails the read with "text limit exceeded" when it cannot be shortened without
// becoming another text (an address, a code).
struct TextLimit {
  static constexpr std::size_t kNone = SIZE_MAX;
  std::size_t max_chars = kNone;
  bool refuse_longer = false;
};

class Reader {
 public:
  enum class Mode {
    Text,   // the whole input was checked to be UTF-8 before reading
    Bytes,  // reply bytes: each string read is checked
  };
  static constexpr int kEnd = -1;
  static constexpr std::size_t kNoValueLimit = SIZE_MAX;

  // `max_values` bounds the values kept from the input (the document, each array element, each
  // object member; not what a record skips): past it the read fails with "value limit
  // exceeded", so that what a parse builds cannot grow with the count of tiny values.
  Reader(std::string_view input, Mode mode, std::size_t max_values = kNoValueLimit, TextLimit text = {})
      : in_(input), mode_(mode), values_left_(max_values), text_(text) {}

  // Skips whitespace; the next byte, not consumed, or kEnd.
  int peek_token() {
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++pos_;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
    return kEnd;
  }
  void bump() { ++pos_; }
  std::size_t index() const { return pos_; }

  [[noreturn]] void fail(std::string_view message) const;       // at the consumed position
  [[noreturn]] void fail_peek(std::string_view message) const;  // at the next byte

  // Reads the rest of a string whose opening quote was consumed. The view points into the
  // input or into `scratch`, and lives until the next call that uses `scratch`.
  std::string_view read_string(std::string& scratch);
  // Reads a number at '-' or a digit.
  Number read_number();
  // Consumes the remaining letters of true, false or null.
  void read_ident(std::string_view rest);
  // Skips one well-formed value of any type, iteratively.
  void skip_value();

  // Fails with the type message for the value ahead, consuming a scalar first.
  [[noreturn]] void fail_invalid_type(std::string_view expected);

  // Nesting: call on '[' or '{' before consuming it.
  void enter() {
    if (--depth_left_ == 0) fail_peek("recursion limit exceeded");
  }
  void leave() { ++depth_left_; }

  // One more value ahead, at the next byte.
  void count_value() {
    if (values_left_ == 0) fail_peek("value limit exceeded");
    --values_left_;
  }

  // Object members: false at '}' (not consumed). Reads the key.
  bool next_key(bool& first, std::string_view& key, std::string& scratch);
  void object_colon();
  // Array elements: false at ']' (not consumed).
  bool next_element(bool& first);
  void end_object();
  void end_array();
  // After a failure inside an object or array: what the end check would consume.
  void end_object_after_failure();
  void end_array_after_failure();
  // The input must end here, whitespace aside.
  void end_of_input();

  // Gives an unpositioned failure the current position.
  void place(ReadFailure& failure) const {
    if (!failure.positioned) {
      failure.index = pos_;
      failure.positioned = true;
    }
  }

  Error to_error(const ReadFailure& failure) const;
  Mode mode() const { return mode_; }

 private:
  std::uint16_t read_hex4();
  void read_escape(std::string& scratch);
  void skip_string();
  void skip_number();

  std::string_view in_;
  std::size_t pos_ = 0;
  Mode mode_;
  int depth_left_ = 128;
  std::size_t values_left_;
  TextLimit text_;
};

}  // namespace orvalin::json
