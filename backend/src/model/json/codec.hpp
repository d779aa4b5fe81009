/*
 * Maps C++ types to JSON through one template, with a specialisation for each supported type and
 * for containers of such types. read takes the value straight from the reader, from_value takes it
 * from a DOM value, and write hands it to the writer; containers call the codec of their element
 * type, so support nests. Both reading paths throw ReadFailure on a mismatch. The out argument may
 * be partly filled by then, so it counts only after a normal return.
 */
#pragma once
// How each field type is read from a text, read from a DOM value, and written.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/reader.hpp"
#include "model/json/value.hpp"
#include "model/json/writer.hpp"

namespace orvalin::json {

// Declared without a body, so a type with no specialisation fails to compile instead of being read
// wrongly.
template <class T, class Enable = void>
struct Codec;  // specialised per type; records get theirs from record.hpp

// What a DOM value is, for a type message: "null", "boolean `true`", "sequence" ...
std::string describe_value(const Value& v);
[[noreturn]] void fail_value_type(const Value& v, std::string_view expected);

// Reads any value into a DOM (a repeated key keeps its first place and its last value).
void read_value(Reader& r, Value& out);
void write_value(Writer& w, const Value& v);

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  static void read(Reader& r, std::string& out) {
    const int c = r.peek_token();
    if (c == Reader::kEnd) r.fail_peek("EOF while parsing a value");
    if (c != '"') r.fail_invalid_type(expected);
    // read_string expects the opening quote to be consumed already.
    r.bump();
    std::string scratch;
    const std::string_view s = r.read_string(scratch);
    // A string with escapes was built in scratch and the whole buffer is moved out; one without is
    // a view of the input and must be copied. Moving is right only because the reader cuts scratch
    // itself to the text limit.
    if (s.data() == scratch.data()) out = std::move(scratch); else out.assign(s);
  }
  static void from_value(const Value& v, std::string& out) {
    if (!v.is_string()) fail_value_type(v, expected);
    out = v.as_string();
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  static void read(Reader& r, bool& out) {
    const int c = r.peek_token();
    if (c == Reader::kEnd) r.fail_peek("EOF while parsing a value");
    // The first letter settles the branch, so trux fails in read_ident as bad syntax, not as a
    // wrong type.
    if (c == 't') {
      r.bump();
      r.read_ident("rue");
      out = true;
    } else if (c == 'f') {
      r.bump();
      r.read_ident("alse");
      out = false;
    } else {
      r.fail_invalid_type(expected);
    }
  }
  static void from_value(const Value& v, bool& out) {
    if (!v.is_bool()) fail_value_type(v, expected);
    out = v.as_bool();
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

// Reads a number token (or fails with the type message naming `expected`).
Number read_number_token(Reader& r, std::string_view expected);
// Number of a DOM value, or the type message naming `expected`.
Number number_of(const Value& v, std::string_view expected);
// Checks an unsigned integer: floating point is a type failure, negative or > max a value failure.
std::uint64_t unsigned_from(const Number& n, std::uint64_t max, std::string_view expected);

template <>
struct Codec<std::uint32_t> {
  static constexpr std::string_view expected = "u32";
  static void read(Reader& r, std::uint32_t& out) {
    const Number n = read_number_token(r, expected);
    // unsigned_from sees only the number and throws without a position, so the failure goes
    // through the reader before it travels on.
    try {
      out = static_cast<std::uint32_t>(unsigned_from(n, UINT32_MAX, expected));
    } catch (ReadFailure& f) {
      r.place(f);
      throw;
    }
  }
  static void from_value(const Value& v, std::uint32_t& out) {
    // The cast loses nothing, as anything above UINT32_MAX has already failed.
    out = static_cast<std::uint32_t>(unsigned_from(number_of(v, expected), UINT32_MAX, expected));
  }
  static void write(Writer& w, std::uint32_t v) { w.u64(v); }
};

template <>
struct Codec<std::uint64_t> {
  static constexpr std::string_view expected = "u64";
  static void read(Reader& r, std::uint64_t& out) {
    const Number n = read_number_token(r, expected);
    // With this maximum the range test cannot fail; only negative numbers and floating point are
    // refused. An integer past 18446744073709551615 arrives as floating point and is a type
    // failure.
    try {
      out = unsigned_from(n, UINT64_MAX, expected);
    } catch (ReadFailure& f) {
      r.place(f);
      throw;
    }
  }
  static void from_value(const Value& v, std::uint64_t& out) {
    out = unsigned_from(number_of(v, expected), UINT64_MAX, expected);
  }
  static void write(Writer& w, std::uint64_t v) { w.u64(v); }
};

// Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
inline double double_from(const Number& n) {
  switch (n.kind) {
    case Number::Kind::UInt: return static_cast<double>(n.u);
    case Number::Kind::Int: return static_cast<double>(n.i);
    case Number::Kind::Float: break;
  }
  return n.f;
}

template <>
struct Codec<double> {
  static constexpr std::string_view expected = "f64";
  static void read(Reader& r, double& out) { out = double_from(read_number_token(r, expected)); }
  static void from_value(const Value& v, double& out) { out = double_from(number_of(v, expected)); }
  static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<float> {
  static constexpr std::string_view expected = "f32";
  // Rounded from the double, without a range check.
  static void read(Reader& r, float& out) {
    out = static_cast<float>(double_from(read_number_token(r, expected)));
  }
  static void from_value(const Value& v, float& out) {
    out = static_cast<float>(double_from(number_of(v, expected)));
  }
  static void write(Writer& w, float v) { w.f32(v); }
};

template <>
struct Codec<Value> {
  static constexpr std::string_view expected = "any valid JSON value";
  static void read(Reader& r, Value& out) { read_value(r, out); }
  // Takes every kind, so it has no type failure.
  static void from_value(const Value& v, Value& out) { out = v; }
  static void write(Writer& w, const Value& v) { write_value(w, v); }
};

// Null and an empty optional stand for each other both ways. Null is tested before T is asked, so
// an optional Value never holds a null Value after reading.
template <class T>
struct Codec<std::optional<T>> {
  static void read(Reader& r, std::optional<T>& out) {
    if (r.peek_token() == 'n') {
      r.bump();
      r.read_ident("ull");
      out.reset();
      return;
    }
    T value{};
    // The end of the input is not tested here; the inner codec reports it.
    Codec<T>::read(r, value);
    out = std::move(value);
  }
  static void from_value(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    T value{};
    Codec<T>::from_value(v, value);
    out = std::move(value);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v); else w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  static void read(Reader& r, std::vector<T>& out) {
    const int c = r.peek_token();
    if (c == Reader::kEnd) r.fail_peek("EOF while parsing a value");
    if (c != '[') r.fail_invalid_type(expected);
    // The nesting count is updated before the bracket is consumed and restored after the closing
    // one; next_element leaves that closer for end_array.
    r.enter();
    r.bump();
    out.clear();
    bool first = true;
    while (r.next_element(first)) {
      // A fresh element each round, so nothing carries over from the one before.
      T element{};
      Codec<T>::read(r, element);
      out.push_back(std::move(element));
    }
    r.end_array();
    r.leave();
  }
  static void from_value(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) fail_value_type(v, expected);
    out.clear();
    out.reserve(v.as_array().size());
    for (const Value& e : v.as_array()) {
      T element{};
      Codec<T>::from_value(e, element);
      out.push_back(std::move(element));
    }
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// A map is not a record: any string keys, and a repeated key takes the later value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr std::string_view expected = "a map";
  static void read(Reader& r, std::map<std::string, T>& out) {
    const int c = r.peek_token();
    if (c == Reader::kEnd) r.fail_peek("EOF while parsing a value");
    if (c != '{') r.fail_invalid_type(expected);
    r.enter();
    r.bump();
    out.clear();
    bool first = true;
    std::string scratch;
    std::string_view key;
    while (r.next_key(first, key, scratch)) {
      // key may be a view into scratch, which the next call to next_key can overwrite, so the map
      // gets its own copy.
      std::string k(key);
      r.object_colon();
      T value{};
      Codec<T>::read(r, value);
      out.insert_or_assign(std::move(k), std::move(value));
    }
    r.end_object();
    r.leave();
  }
  static void from_value(const Value& v, std::map<std::string, T>& out) {
    if (!v.is_object()) fail_value_type(v, expected);
    out.clear();
    for (const auto& [k, e] : v.as_object()) {
      T value{};
      Codec<T>::from_value(e, value);
      out.insert_or_assign(k, std::move(value));
    }
  }
  // The map sorts by key, so the order of the text is lost and the keys go out sorted.
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

}  // namespace orvalin::json
