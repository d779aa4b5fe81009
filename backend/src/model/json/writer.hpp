#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvalin::json {

// Writes JSON in the compact form (results, payloads, bodies) or the indented form
// (data files: two spaces a level, "{}" and "[]" for empty containers, no final newline).
class Writer {
 public:
  enum class Form { Compact, Indented };
  explicit Writer(Form form) : indented_(form == Form::Indented) {}

  void null() { before_value(); out_.append("null"); }
  void boolean(bool b) { before_value(); out_.append(b ? "true" : "false"); }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void f32(float v);
  void string(std::string_view s);
  // Writes text that already is one JSON value.
  void raw(std::string_view json) { before_value(); out_.append(json); }

  void begin_object() { open('{'); }
  void key(std::string_view name);
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Room for a text of about `bytes`, so that a large one is not copied as it grows.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent(std::size_t level);

  std::string out_;
  bool indented_;
  bool after_key_ = false;
  std::vector<bool> has_items_;  // one entry per open container
};

// Appends `s` as a JSON string: quote and backslash escaped, \b \t \n \f \r, other controls
// as \u00XX; the solidus and non-ASCII stay as they are.
void append_escaped(std::string& out, std::string_view s);

}  // namespace orvalin::json
