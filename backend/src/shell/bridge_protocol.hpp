#pragma once
// The text forms the bridge exchanges with the injected shim: the call message, the reply
// envelope and the event delivery. No GTK here, so the forms are tested on their own.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/expected.hpp"
#include "model/json/value.hpp"

namespace orvalin {

// One page call: the command name and its argument value, as the page gave them.
struct CommandCall {
  std::string name;
  json::Value payload;
};

// The shim posts `{"cmd":"name","args":<value>}` as a JSON text.
Expected<CommandCall, std::string> parse_call_message(std::string_view text);

// `result_json` is one compact JSON value.
std::string ok_envelope(std::string_view result_json);
std::string err_envelope(std::string_view text);

// A long answer reaches the page in parts of about this size, each its own reply, which the shim
// joins again: read and parsed in one piece, a library of 50,000 tracks (10 MB) held the page's
// thread for over 100 ms.
inline constexpr std::size_t answer_part_bytes = std::size_t{1} << 20;

// The elements of a JSON array text as arrays of about `part_bytes` each, in order; nothing when
// the text is not an array or would make a single part.
std::optional<std::vector<std::string>> array_parts(std::string_view json, std::size_t part_bytes);

// The shim asks for the next part of a long answer with `{"part":ticket}`.
std::optional<std::uint64_t> parse_part_request(std::string_view text);

// The parts of long answers after their first, by ticket, until the page asks for them; a part
// with more to come goes as `{"more":ticket,"ok":<part>}`, the last one as a plain envelope.
// GTK thread only.
class AnswerParts {
 public:
  // Long answers whose rest the page never asked for (it failed or went meanwhile) are dropped
  // beyond this many.
  static constexpr std::size_t kept_answers = 8;

  // Keeps the parts after the first; the envelope of the first.
  std::string first(std::vector<std::string> parts);
  // The envelope of the next part, or nothing for a ticket not (or no longer) held.
  std::optional<std::string> next(std::uint64_t ticket);
  // A new document asks for none of the old one's.
  void forget() { rest_.clear(); }
  std::size_t held() const { return rest_.size(); }

 private:
  std::uint64_t last_ticket_ = 0;
  std::map<std::uint64_t, std::deque<std::string>> rest_;
};

// The function body run in the page for each event; `event`, `payload` (JSON text) and `kept`
// arrive as arguments, never as part of the script text.
inline constexpr std::string_view event_delivery_body =
    "return window.__orvHostDeliver ? window.__orvHostDeliver(event, payload, kept) : false;";

// What one event delivery hands the shim: the payload's JSON text and, when the text carries
// only part of a member, what to take from the event's last payload: `["queue",head,from]`, the
// queue is the last one's first `head` items, then the payload's own, then the last one's from
// index `from` on. In a run of the payload's own longer than a part, an item that the last payload
// holds between `head` and `from` comes as its index there, a bare number, each at most once.
// A long run of items comes in `parts` ahead of the payload, each a JSON array of items delivered
// as its own event call with `kept` `["queue","part"]`, which the page reads in a task apiece; the
// payload's `kept` then carries the number of items they held: `["queue",head,from,ahead]`.
struct EventDelivery {
  std::string payload;
  std::string kept;
  std::vector<std::string> parts;
};

inline constexpr std::string_view event_part_kept = R"(["queue","part"])";

// The size of those parts: read in one piece, the items a shuffle changes in a queue of 20,000
// (megabytes) held the page for half a second on a loaded machine.
inline constexpr std::size_t event_part_bytes = std::size_t{1} << 18;

inline constexpr std::string_view queue_changed_event = "player://queue-changed";

// A queue-changed payload carries the whole queue at every track change, megabytes for a large
// library, which the page would read again each time: the items the page already holds at the
// front and the back are left out, and those it holds elsewhere go as their index. GTK thread only.
class RepeatedQueue {
 public:
  RepeatedQueue() = default;
  RepeatedQueue(const RepeatedQueue&) = delete;
  RepeatedQueue& operator=(const RepeatedQueue&) = delete;
  EventDelivery delivery(std::string_view event, std::string payload_json, std::size_t part_bytes = event_part_bytes);
  // The latest shortened queue-changed payload whole again.
  std::optional<std::string> whole(std::string_view rest_json) const;
  // A new document holds no queue.
  void forget() {
    queue_.clear();
    items_.clear();
  }

 private:
  std::string queue_;
  std::vector<std::string_view> items_;  // into queue_
};

// The queue event for the page, of which only the latest counts: one that the page has not yet
// taken is replaced by the next, so a burst of changes never piles up whole queues in front of
// a busy page. At most one delivery is posted or under way. Any thread.
class LatestPayload {
 public:
  // Keeps `payload` in place of the one waiting; true when no delivery is posted or under way,
  // so that the caller posts one.
  bool put(std::string payload);
  // For the posted delivery: the payload waiting, if any; while it is being delivered, later
  // puts only wait, until finished().
  std::optional<std::string> take();
  // The payload waiting, leaving the delivery under way as it is: sent ahead of a later event,
  // so that the page sees the changes in their order.
  std::optional<std::string> take_ahead();
  // The delivery under way has ended: true when a payload waits, to be taken and delivered now.
  bool finished();
  // A delivery could not be posted: nothing waits or is under way.
  void drop();

 private:
  std::mutex mutex_;
  std::optional<std::string> waiting_;
  bool busy_ = false;
};

// Our own page: the page origin, any path.
inline constexpr std::string_view page_origin = "orvalin://localhost";
inline constexpr std::string_view page_url = "orvalin://localhost/";
bool is_page_origin(std::string_view uri);

}  // namespace orvalin
