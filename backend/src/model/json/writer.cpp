/*
 * Builds JSON text in one growing string, with a stack holding one flag per open container to
 * decide on commas and line breaks. Each value passes through before_value first, while key writes
 * its own separator and sets after_key_ so that the value behind it adds none. Callers must nest
 * properly: a key only inside an open container, and an end for each begin.
 */
#include "model/json/writer.hpp"

#include <charconv>

#include "model/json/number_format.hpp"

namespace orvalin::json {

void append_escaped(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // An ordinary byte is only passed over; the whole run since plain_from is copied at once when
    // an escape or the end of the text is reached.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(s.data() + plain_from, s.size() - plain_from);
  out.push_back('"');
}

void Writer::newline_indent(std::size_t level) {
  out_.push_back('\n');
  out_.append(level * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value outside any container has no separator and no flag to update.
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (indented_) newline_indent(has_items_.size());
}

void Writer::key(std::string_view name) {
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (indented_) newline_indent(has_items_.size());
  append_escaped(out_, name);
  out_.append(indented_ ? ": " : ":");
  after_key_ = true;
}

void Writer::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  has_items_.push_back(false);
}

void Writer::close(char bracket) {
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  // The level is taken after the pop, so the bracket lines up with the line that opened it; an
  // empty container stays on one line.
  if (indented_ && had_items) newline_indent(has_items_.size());
  out_.push_back(bracket);
}

void Writer::u64(std::uint64_t v) {
  before_value();
  // The longest 64-bit value takes 20 characters, sign included, so the conversion always fits and
  // its error code needs no check.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::f64(double v) {
  before_value();
  append_f64(out_, v);
}

void Writer::f32(float v) {
  before_value();
  append_f32(out_, v);
}

void Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

}  // namespace orvalin::json
