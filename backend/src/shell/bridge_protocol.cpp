/*
 * Turns page messages into command calls, and answers and events into the texts the shim reads,
 * cutting long ones into pieces. A call comes in through parse_call_message; its answer leaves as
 * one envelope, or as parts from array_parts that AnswerParts hands out by ticket. RepeatedQueue
 * shortens a queue event against the queue it delivered last, so its deliveries have to reach the
 * page in the order they were made. LatestPayload holds the one payload waiting and tracks whether
 * a delivery is under way.
 */
#include "shell/bridge_protocol.hpp"

#include <charconv>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "model/json/json.hpp"

namespace orvalin {

Expected<CommandCall, std::string> parse_call_message(std::string_view text) {
  auto parsed = json::parse_text(text);
  if (!parsed) return unexpected("shell error: invalid bridge message: " + parsed.error().to_string());
  if (!parsed->is_object()) return unexpected(std::string("shell error: invalid bridge message: not an object"));
  const json::Value* cmd = parsed->find("cmd");
  if (!cmd || !cmd->is_string()) {
    return unexpected(std::string("shell error: invalid bridge message: no command name"));
  }
  // A call without "args" gets an empty object; a given value of another type is passed on as it
  // is.
  CommandCall call{cmd->as_string(), json::Value(json::Value::Object{})};
  if (const json::Value* args = parsed->find("args")) call.payload = *args;
  return call;
}

std::string ok_envelope(std::string_view result_json) {
  std::string out;
  // Seven bytes are the six of {"ok": and the closing brace.
  out.reserve(result_json.size() + 7);
  out += "{\"ok\":";
  out += result_json.empty() ? std::string_view("null") : result_json;
  out += '}';
  return out;
}

std::string err_envelope(std::string_view text) {
  return "{\"err\":" + json::write_compact(std::string(text)) + "}";
}

// Cuts the text without parsing it, at the first top-level comma once a part has reached
// part_bytes. With part_bytes 3, [1,2,3] is cut at its second comma, giving [1,2] and [3].
std::optional<std::vector<std::string>> array_parts(std::string_view json, std::size_t part_bytes) {
  if (json.size() <= part_bytes || json.front() != '[' || json.back() != ']') return std::nullopt;
  std::vector<std::string> parts;
  const auto take = [&](std::size_t from, std::size_t to) {
    std::string part;
    part.reserve(to - from + 2);
    part += '[';
    part.append(json, from, to - from);
    part += ']';
    parts.push_back(std::move(part));
  };
  std::size_t start = 1;
  int depth = 0;
  bool in_string = false;
  const std::size_t end = json.size() - 1;
  for (std::size_t i = 1; i < end; ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      // Text such as [1],[2] passes the check of its first and last characters but closes its
      // array early, and is refused here.
      if (--depth < 0) return std::nullopt;
    } else if (c == ',' && depth == 0 && i - start >= part_bytes) {
      take(start, i);
      start = i + 1;
    }
  }
  // No parts means no comma was far enough along, so the answer would be a single part.
  if (depth != 0 || in_string || parts.empty()) return std::nullopt;
  take(start, end);
  return parts;
}

std::optional<std::uint64_t> parse_part_request(std::string_view text) {
  constexpr std::string_view head = R"({"part":)";
  if (!text.starts_with(head) || !text.ends_with('}')) return std::nullopt;
  const std::string_view digits = text.substr(head.size(), text.size() - head.size() - 1);
  std::uint64_t ticket = 0;
  // from_chars takes no sign or space for an unsigned number and reports overflow; the end check
  // refuses anything after the digits, and no digits at all is an error too.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ticket);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return ticket;
}

namespace {
std::string part_envelope(std::string_view part_json, std::uint64_t ticket) {
  std::string out;
  // The text around the part takes at most 35 bytes: 8 and 6 for the member names, 20 for the
  // digits, 1 for the brace.
  out.reserve(part_json.size() + 40);
  out += R"({"more":)";
  out += std::to_string(ticket);
  out += R"(,"ok":)";
  out += part_json;
  out += '}';
  return out;
}
}  // namespace

std::string AnswerParts::first(std::vector<std::string> parts) {
  if (parts.empty()) return ok_envelope("[]");
  if (parts.size() == 1) return ok_envelope(parts.front());
  // Tickets only grow, so the first key of the map is the oldest answer, the one dropped when a
  // ninth is kept.
  const std::uint64_t ticket = ++last_ticket_;
  std::string envelope = part_envelope(parts.front(), ticket);
  auto& rest = rest_[ticket];
  for (std::size_t i = 1; i < parts.size(); ++i) rest.push_back(std::move(parts[i]));
  while (rest_.size() > kept_answers) rest_.erase(rest_.begin());
  return envelope;
}

std::optional<std::string> AnswerParts::next(std::uint64_t ticket) {
  const auto it = rest_.find(ticket);
  if (it == rest_.end()) return std::nullopt;
  // A held deque has at least one part: first() stores an entry only for two parts or more, and
  // the entry goes with its last part.
  std::string part = std::move(it->second.front());
  it->second.pop_front();
  if (it->second.empty()) {
    rest_.erase(it);
    return ok_envelope(part);
  }
  return part_envelope(part, ticket);
}

bool is_page_origin(std::string_view uri) {
  if (uri.substr(0, page_origin.size()) != page_origin) return false;
  const std::string_view rest = uri.substr(page_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

namespace {
constexpr std::string_view queue_head = R"({"queue":)";
constexpr std::string_view index_member = R"(,"currentIndex":)";
// The last key of a queue item, a bare boolean after it: quotes inside texts are escaped, so it
// stands only where an item ends.
constexpr std::string_view item_end = R"("manual":)";

// The items of a queue's JSON text as the writer lays it out, or nothing for any other text.
std::optional<std::vector<std::string_view>> queue_items(std::string_view queue) {
  if (queue.size() < 2 || queue.front() != '[' || queue.back() != ']') return std::nullopt;
  std::vector<std::string_view> items;
  // An empty queue is a valid list of no items, unlike nullopt, which makes the caller forget the
  // queue it holds.
  if (queue.size() == 2) return items;
  std::size_t start = 1;
  for (;;) {
    // An item ends at the first brace after its "manual" key; braces earlier in the item, in
    // nested values or texts, are passed over.
    const std::size_t mark = queue.find(item_end, start);
    const std::size_t end = mark == std::string_view::npos ? mark : queue.find('}', mark + item_end.size());
    if (end == std::string_view::npos || end + 1 >= queue.size()) return std::nullopt;
    items.push_back(queue.substr(start, end + 1 - start));
    if (queue[end + 1] == ']') return end + 2 == queue.size() ? std::optional(std::move(items)) : std::nullopt;
    if (queue[end + 1] != ',') return std::nullopt;
    start = end + 2;
  }
}
}  // namespace

// Sends only what differs from the last queue. With A,B,C,D held and A,C,B,D new, head and tail
// are both 1: the payload carries C,B and kept is ["queue",1,3]. If that run is longer than
// part_bytes, it goes as the indexes 2,1 instead. Other events pass unchanged and leave the held
// queue alone.
EventDelivery RepeatedQueue::delivery(std::string_view event, std::string payload_json, std::size_t part_bytes) {
  if (event != queue_changed_event) return {std::move(payload_json), {}, {}};
  // The writer puts the queue first and the index last; the last `,"currentIndex":` is the
  // member's own, as quotes inside texts are escaped.
  const std::size_t at = payload_json.rfind(index_member);
  std::optional<std::vector<std::string_view>> items;
  if (payload_json.starts_with(queue_head) && at != std::string::npos && at > queue_head.size()) {
    items = queue_items(std::string_view(payload_json).substr(queue_head.size(), at - queue_head.size()));
  }
  if (!items) {
    // With nothing held, the next queue event goes whole and the comparison starts again from it.
    forget();
    return {std::move(payload_json), {}, {}};
  }
  // The items in common at the front and, after those, at the back.
  const std::size_t before = items_.size();
  std::size_t head = 0;
  while (head < before && head < items->size() && items_[head] == (*items)[head]) ++head;
  std::size_t tail = 0;
  // The tail stops where the head ended, so no item counts twice: from A,A to A, head is 1 and
  // tail 0, which gives ["queue",1,2] and an empty run.
  while (head + tail < before && head + tail < items->size() &&
         items_[before - 1 - tail] == (*items)[items->size() - 1 - tail]) {
    ++tail;
  }
  const std::size_t end = items->size() - tail;
  std::size_t run_bytes = 0;
  for (std::size_t k = head; k < end; ++k) run_bytes += (*items)[k].size() + 1;
  // When the run between those is longer than a part, each of its items that the page holds in its
  // own run between the same ends goes as its index there, each held item taken once: a shuffle
  // reorders the whole queue and changes no item.
  std::unordered_multimap<std::string_view, std::size_t> held;
  if (run_bytes > part_bytes) {
    held.reserve(before - tail - head);
    for (std::size_t i = head; i < before - tail; ++i) held.emplace(items_[i], i);
  }
  std::vector<std::string> indexes(end - head);
  bool referred = false;
  // For a short run held is empty, the loop does not start and every item goes in full.
  for (std::size_t k = head; k < end && !held.empty(); ++k) {
    const auto found = held.find((*items)[k]);
    if (found == held.end()) continue;
    indexes[k - head] = std::to_string(found->second);
    // A second equal item in the new queue needs another held copy, or it goes in full.
    held.erase(found);
    referred = true;
  }
  const auto piece = [&](std::size_t k) -> std::string_view {
    const std::string& index = indexes[k - head];
    return index.empty() ? (*items)[k] : std::string_view(index);
  };
  const bool shorten = head + tail > 0 || referred;
  std::string rest;
  std::vector<std::string> parts;
  std::size_t ahead = 0;
  if (shorten) {
    // Whole parts go ahead while more than a part is left; the rest stays in the payload.
    std::size_t i = head;
    // A part closes with the item that brings it to part_bytes. Three items of 100 bytes, commas
    // included, with part_bytes 150 make one part of two items and leave the third in the payload.
    // A stretch that reaches the end of the run always stays in the payload.
    for (;;) {
      std::size_t bytes = 0;
      std::size_t j = i;
      while (j < end && bytes < part_bytes) bytes += piece(j++).size() + 1;
      if (j == end) break;
      std::string part = "[";
      for (std::size_t k = i; k < j; ++k) {
        if (k > i) part += ',';
        part += piece(k);
      }
      part += ']';
      parts.push_back(std::move(part));
      ahead += j - i;
      i = j;
    }
    rest = "{\"queue\":[";
    for (std::size_t k = i; k < end; ++k) {
      if (k > i) rest += ',';
      rest += piece(k);
    }
    rest += ']';
    // From the index member on, the original text follows unchanged, closing brace included.
    rest.append(payload_json, at);
  }
  std::string kept;
  if (shorten) {
    // The second number is an index into the previous queue, where the common tail starts, not
    // into the new one.
    kept = "[\"queue\"," + std::to_string(head) + "," + std::to_string(before - tail);
    if (!parts.empty()) kept += "," + std::to_string(ahead);
    kept += "]";
  }
  // The page holds this queue now; the spans move into the copy kept here.
  const char* base = payload_json.data() + queue_head.size();
  // This has to come after the parts and the rest are built: it overwrites the text that items_
  // and the keys of held point into. Each new view keeps its offset from base, now within queue_.
  queue_.assign(payload_json, queue_head.size(), at - queue_head.size());
  items_.clear();
  items_.reserve(items->size());
  for (std::string_view item : *items) items_.emplace_back(queue_.data() + (item.data() - base), item.size());
  if (shorten) return {std::move(rest), std::move(kept), std::move(parts)};
  return {std::move(payload_json), {}, {}};
}

std::optional<std::string> RepeatedQueue::whole(std::string_view rest_json) const {
  const std::size_t at = rest_json.rfind(index_member);
  // An empty queue is kept as "[]", so an empty queue_ means that none is held. Only the latest
  // delivery can be restored, since each recognised one replaces the text.
  if (queue_.empty() || at == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(queue_head.size() + queue_.size() + rest_json.size() - at);
  out += queue_head;
  out += queue_;
  out += rest_json.substr(at);
  return out;
}

bool LatestPayload::put(std::string payload) {
  std::lock_guard lock(mutex_);
  waiting_ = std::move(payload);
  // Sets busy_ and tells whether it was clear, in one step under the lock, so of several threads
  // putting at once only one is told to post.
  return !std::exchange(busy_, true);
}

std::optional<std::string> LatestPayload::take() {
  std::lock_guard lock(mutex_);
  std::optional<std::string> out = std::exchange(waiting_, std::nullopt);
  // If take_ahead has emptied the slot meanwhile, no delivery follows and the next put has to post
  // again.
  busy_ = out.has_value();
  return out;
}

std::optional<std::string> LatestPayload::take_ahead() {
  std::lock_guard lock(mutex_);
  // busy_ stays set because the posted delivery still has to run and clear it through take() or
  // finished().
  return std::exchange(waiting_, std::nullopt);
}

bool LatestPayload::finished() {
  std::lock_guard lock(mutex_);
  // While a payload waits busy_ stays true, so a put arriving before the caller's next take() does
  // not post a second delivery.
  busy_ = waiting_.has_value();
  return busy_;
}

void LatestPayload::drop() {
  std::lock_guard lock(mutex_);
  waiting_.reset();
  // Left set, busy_ would make later puts return false, and nobody would post again.
  busy_ = false;
}

}  // namespace orvalin
