#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvalin::cli {

// Looks for the "id" member at the top level of an object given in pieces, as a line is read:
// it keeps only where it stands in the text (in a string, after an escape, how deep) and the id's
// own text, so a line of any length can be scanned as it passes. A line that is cut short, or is
// not valid JSON after that member, can still be answered.
class CallIdScanner {
 public:
  // Longer ids are not kept: such a line is not answered.
  static constexpr std::size_t id_cap = 64u * 1024u;

  void feed(std::string_view piece);
  // The compact JSON of the id once its value has ended; nothing before that, nor when the text
  // does not begin as an object, breaks off its shape before the id or ends without one.
  std::optional<std::string> id() const { return id_; }
  // Found or given up: the rest of the text cannot change the answer.
  bool finished() const { return state_ == State::Done; }

 private:
  enum class State { Open, Key, Colon, Value, AfterValue, Done };
  // Spaces are passed; `want` moves on to `next`; anything else ends the scan.
  void expect(char c, char want, State next);
  bool keep(char c);  // adds c to the id's text; false when that grows past the cap
  void end_value();
  void give_up() { state_ = State::Done; }

  State state_ = State::Open;
  std::string key_;     // the member's name as written, up to 4 bytes ("id" and its quotes)
  bool key_is_long_ = false;
  bool taking_ = false;  // the value being passed is the id's
  std::string value_;
  bool started_ = false;   // the value has begun
  bool scalar_ = false;    // a number, true, false or null: it ends at the next delimiter
  bool in_string_ = false;
  bool escaped_ = false;
  std::size_t depth_ = 0;  // open objects and arrays inside the value
  std::optional<std::string> id_;
};

// The same scan of one whole text.
std::optional<std::string> find_call_id(std::string_view text);

}  // namespace orvalin::cli
