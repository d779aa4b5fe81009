#pragma once
#include <functional>
#include <string>

namespace orvalin {

// One answer to a page's call: on success the result as compact JSON, on failure the plain
// error text (the shell sends it to the page as a JSON string).
struct Answer {
  bool ok = false;
  std::string text;

  bool operator==(const Answer&) const = default;
};

// Answers one call exactly once. A second answer is ignored; a responder destroyed without an
// answer (a body that threw past its guard, a task dropped by the runtime) still answers, with
// an error, so the page never waits forever.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;

  Responder() = default;  // answers nobody
  Responder(std::string command, Sink sink);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void ok(std::string result_json) noexcept;
  void err(std::string text) noexcept;
  // Gives the call up unanswered, for a caller that answers it another way.
  void release() noexcept { sink_ = nullptr; }
  // Answered or released.
  bool answered() const noexcept { return !sink_; }

 private:
  void deliver(Answer answer) noexcept;

  std::string command_;
  Sink sink_;  // empty once answered
};

// The error text of a call whose responder went away unanswered.
std::string unanswered_text(std::string_view command);

}  // namespace orvalin
