/*
 * Walks JSON text through the states from Open to Done, keeping all progress in members so that a
 * piece may end anywhere, even after a backslash. Values of other members are passed over by
 * following strings and depth; the id's value is gathered by keep and parsed in end_value.
 */
#include "call_id.hpp"

#include "model/json/json.hpp"

namespace orvalin::cli {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool ends_scalar(char c) { return c == ',' || c == '}' || c == ']' || is_space(c); }

}  // namespace

void CallIdScanner::feed(std::string_view piece) {
  for (std::size_t i = 0; i < piece.size() && state_ != State::Done; ++i) {
    const char c = piece[i];
    switch (state_) {
      case State::Open:
        expect(c, '{', State::Key);
        break;
      case State::Key:
        if (key_.empty()) {
          if (is_space(c)) break;
          if (c != '"') return give_up();
          key_.push_back(c);
          key_is_long_ = false;
          break;
        }
        if (key_.size() < 4) key_.push_back(c);
        else key_is_long_ = true;
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          // For "id" key_ holds exactly these four bytes. For "idx" the x is the fourth, so the
          // closing quote sets key_is_long_. A name spelled with escapes does not match.
          taking_ = !key_is_long_ && key_ == "\"id\"";
          key_.clear();
          state_ = State::Colon;
        }
        break;
      case State::Colon:
        expect(c, ':', State::Value);
        break;
      case State::Value: {
        if (!started_) {
          if (is_space(c)) break;
          if (ends_scalar(c)) {  // a member without a value: on to the next, the id may still follow
            end_value();
            // Steps back so that AfterValue sees the delimiter. At i == 0 the unsigned index wraps
            // and the loop's ++i brings it back to 0.
            --i;
            break;
          }
          started_ = true;
          in_string_ = c == '"';
          depth_ = c == '{' || c == '[' ? 1 : 0;
          scalar_ = !in_string_ && depth_ == 0;
          if (!keep(c)) return;
          break;
        }
        if (in_string_ && !escaped_ && !taking_) {
          // The long part of a long line is a string: pass it up to its next quote or escape.
          const std::size_t next = piece.find_first_of("\"\\", i);
          if (next == std::string_view::npos) return;
          i = next;
        }
        // Read again because the skip above may have moved i past c.
        const char d = piece[i];
        if (in_string_) {
          if (escaped_) escaped_ = false;
          else if (d == '\\') escaped_ = true;
          else if (d == '"') in_string_ = false;
        } else if (scalar_) {
          if (ends_scalar(d)) {
            end_value();
            --i;  // the delimiter belongs to what follows the value
            break;
          }
        } else if (d == '"') {
          in_string_ = true;
        } else if (d == '{' || d == '[') {
          ++depth_;
        } else if (d == '}' || d == ']') {
          --depth_;
        }
        if (!keep(d)) return;
        // Checked after keep, so the closing quote or bracket is part of the id's text.
        if (!scalar_ && !in_string_ && depth_ == 0) end_value();
        break;
      }
      case State::AfterValue:
        expect(c, ',', State::Key);
        break;
      case State::Done:
        return;
    }
  }
}

void CallIdScanner::expect(char c, char want, State next) {
  if (is_space(c)) return;
  state_ = c == want ? next : State::Done;
}

bool CallIdScanner::keep(char c) {
  if (!taking_) return true;
  // An id of exactly id_cap bytes still fits; one byte more ends the scan without an id.
  if (value_.size() >= id_cap) {
    give_up();
    return false;
  }
  value_.push_back(c);
  return true;
}

// The first top-level "id" decides: the scan ends here even if its text does not parse. Otherwise
// the value's state is reset for the next member; taking_ is set anew by each key.
void CallIdScanner::end_value() {
  if (taking_) {
    if (auto id = json::parse_text(value_)) id_ = json::write_compact(*id);
    value_.clear();
    return give_up();
  }
  state_ = State::AfterValue;
  started_ = scalar_ = in_string_ = escaped_ = false;
  depth_ = 0;
}

std::optional<std::string> find_call_id(std::string_view text) {
  CallIdScanner scanner;
  scanner.feed(text);
  return scanner.id();
}

}  // namespace orvalin::cli
