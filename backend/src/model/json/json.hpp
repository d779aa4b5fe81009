#pragma once
// The public face of the JSON layer: read a record from a file's text, from a reply's bytes or
// from a DOM value, and write it compact or indented.
#include <string>
#include <string_view>

#include "model/expected.hpp"
#include "model/json/codec.hpp"
#include "model/json/error.hpp"
#include "model/json/record.hpp"
#include "model/json/utf8.hpp"
#include "model/json/value.hpp"

namespace orvalin::json {

template <class T>
using Read = Expected<T, Error>;

namespace detail {
template <class T>
Read<T> read_all(std::string_view input, Reader::Mode mode, std::size_t max_values = Reader::kNoValueLimit,
                 TextLimit text = {}) {
  Reader r(input, mode, max_values, text);
  try {
    r.count_value();
    T value{};
    Codec<T>::read(r, value);
    r.end_of_input();
    return value;
  } catch (ReadFailure& f) {
    r.place(f);
    return unexpected(r.to_error(f));
  }
}
}  // namespace detail

// A file's text: the whole input must be UTF-8 before reading starts.
template <class T>
Read<T> read_text(std::string_view text) {
  const std::size_t valid = valid_utf8_prefix(text);
  if (valid != text.size()) {
    Reader r(text, Reader::Mode::Text);
    return unexpected(r.to_error(ReadFailure{"invalid unicode code point", valid, true}));
  }
  return detail::read_all<T>(text, Reader::Mode::Text);
}

// A server reply's bytes: each string is checked when it is read. At most `max_values` values
// are kept (see Reader), each string within `text`: a caller sets what its reply may hold.
template <class T>
Read<T> read_bytes(std::string_view bytes, std::size_t max_values = Reader::kNoValueLimit, TextLimit text = {}) {
  return detail::read_all<T>(bytes, Reader::Mode::Bytes, max_values, text);
}

// An already parsed value (command arguments); failures carry no position.
template <class T>
Read<T> from_value(const Value& v) {
  try {
    T value{};
    Codec<T>::from_value(v, value);
    return value;
  } catch (ReadFailure& f) {
    return unexpected(Error{std::move(f.message), 0, 0});
  }
}

inline Read<Value> parse_text(std::string_view text) { return read_text<Value>(text); }
inline Read<Value> parse_bytes(std::string_view bytes, std::size_t max_values = Reader::kNoValueLimit,
                              TextLimit text = {}) {
  return read_bytes<Value>(bytes, max_values, text);
}

template <class T>
std::string write_compact(const T& value) {
  Writer w(Writer::Form::Compact);
  Codec<T>::write(w, value);
  return w.take();
}

template <class T>
std::string write_indented(const T& value) {
  Writer w(Writer::Form::Indented);
  Codec<T>::write(w, value);
  return w.take();
}

}  // namespace orvalin::json
