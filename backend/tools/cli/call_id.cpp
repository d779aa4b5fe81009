#include "call_id.hpp"

#include "model/json/json.hpp"

namespace orvalin::cli {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n')) {
      ++pos_;
    }
  }
  bool take(char c) {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // A string with its quotes; false when it breaks off.
  bool skip_string() {
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    for (++pos_; pos_ < text_.size(); ++pos_) {
      if (text_[pos_] == '\\') {
        ++pos_;
      } else if (text_[pos_] == '"') {
        ++pos_;
        return true;
      }
    }
    return false;
  }

  // The extent of one value; false when it breaks off (a number at the very end may be cut).
  bool skip_value() {
    skip_space();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      int depth = 0;
      while (pos_ < text_.size()) {
        const char d = text_[pos_];
        if (d == '"') {
          if (!skip_string()) return false;
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') --depth;
        ++pos_;
        if (depth == 0) return true;
      }
      return false;
    }
    while (pos_ < text_.size() && std::string_view(",}] \t\r\n").find(text_[pos_]) == std::string_view::npos) ++pos_;
    return pos_ < text_.size();
  }

  std::size_t pos() const { return pos_; }
  std::string_view slice(std::size_t from) const { return text_.substr(from, pos_ - from); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> find_call_id(std::string_view text) {
  Scanner s(text);
  if (!s.take('{')) return std::nullopt;
  for (;;) {
    s.skip_space();
    const std::size_t key_start = s.pos();
    if (!s.skip_string()) return std::nullopt;
    const std::string_view key = s.slice(key_start);
    if (!s.take(':')) return std::nullopt;
    s.skip_space();
    const std::size_t value_start = s.pos();
    if (!s.skip_value()) return std::nullopt;
    if (key == "\"id\"") {
      auto id = json::parse_text(s.slice(value_start));
      if (!id) return std::nullopt;
      return json::write_compact(*id);
    }
    if (!s.take(',')) return std::nullopt;
  }
}

}  // namespace orvalin::cli
