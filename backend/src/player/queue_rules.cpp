/*
 * Edits the caller's queue, history and current index in place: QueueFields is passed by value but
 * holds references. Nothing here locks or touches the sound; the returned outcome tells the engine
 * what to do with it. Stepping on moves the current item out of the queue into the history, and
 * stepping back inserts it again at the current place. Rules that go through current_of treat an
 * index past the end as no current item, while insertions clamp it to the end.
 */
#include "player/queue_rules.hpp"

#include <algorithm>
#include <numeric>

namespace orvalin::queue_rules {
namespace {

// The current index when it names an item of the queue.
std::optional<std::size_t> current_of(const QueueFields& q) {
  if (q.current_index && *q.current_index < q.queue.size()) return q.current_index;
  return std::nullopt;
}

// An insertion place, so it may equal the size: with five items, current 1 gives 2 and current 4
// gives 5.
std::size_t after_current(const QueueFields& q) {
  return q.current_index ? std::min(*q.current_index + 1, q.queue.size()) : q.queue.size();
}

void append_to_history(QueueFields& q, QueueItem item) {
  q.history.push_back(std::move(item));
  // The newest entries are at the back, so the excess is erased from the front.
  if (q.history.size() > kHistoryLimit) {
    q.history.erase(q.history.begin(), q.history.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
  }
}

bool moves_anything(std::size_t n, std::size_t from, std::size_t to) { return from != to && from < n && to < n; }

// Only the items between the two places shift.
template <class T>
void shift(std::vector<T>& v, std::size_t from, std::size_t to) {
  // With A B C D, moving 3 to 1 gives A D B C, and moving 1 to 3 gives A C D B. Both indexes must
  // be in range, which callers check with moves_anything.
  const auto at = [&](std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
  if (from > to) {
    std::rotate(at(to), at(from), at(from + 1));
  } else {
    std::rotate(at(from), at(from + 1), at(to + 1));
  }
}

// Keeps the index on the same item after a shift with the same arguments: with current 2, moving 0
// to 3 makes it 1.
void follow(std::optional<std::size_t>& current_index, std::size_t from, std::size_t to) {
  if (!current_index) return;
  std::size_t& c = *current_index;
  if (c == from) {
    c = to;
  } else if (from < c && c <= to) {
    c -= 1;
  } else if (to <= c && c < from) {
    c += 1;
  }
}

}  // namespace

QueueOutcome replace(QueueFields q, std::vector<QueueItem> tracks, std::size_t start_index) {
  q.history.clear();
  q.queue = std::move(tracks);
  if (q.queue.empty()) {
    q.current_index.reset();
    return QueueOutcome::Stop;
  }
  // A start past the end plays the last item; the empty case has returned already, so the
  // subtraction cannot wrap.
  q.current_index = std::min(start_index, q.queue.size() - 1);
  return QueueOutcome::Load;
}

QueueOutcome select(QueueFields q, std::size_t index) {
  if (index >= q.queue.size()) return QueueOutcome::None;
  q.current_index = index;
  return QueueOutcome::Load;
}

QueueOutcome enqueue(QueueFields q, QueueItem item) {
  if (!item.manual) {
    q.queue.push_back(std::move(item));
    return QueueOutcome::None;
  }
  // With no current item the search starts at the front, unlike play_next, which appends. For A M1
  // M2 B with A current and M1, M2 manual, the new item lands at 3, keeping manual items in the
  // order they were added.
  std::size_t at = q.current_index ? std::min(*q.current_index + 1, q.queue.size()) : 0;
  while (at < q.queue.size() && q.queue[at].manual) ++at;
  q.queue.insert(q.queue.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  return QueueOutcome::None;
}

QueueOutcome play_next(QueueFields q, QueueItem item) {
  const std::size_t at = after_current(q);
  q.queue.insert(q.queue.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  return QueueOutcome::None;
}

QueueOutcome move(QueueFields q, std::size_t from, std::size_t to) {
  if (!moves_anything(q.queue.size(), from, to)) return QueueOutcome::None;
  shift(q.queue, from, to);
  follow(q.current_index, from, to);
  return QueueOutcome::None;
}

QueueOutcome move_all(QueueFields q, std::span<const MoveQueueItem> moves) {
  const std::size_t n = q.queue.size();
  std::size_t shifted = 0;
  for (const MoveQueueItem& m : moves) {
    // Moves never change the queue's size, so all of them can be checked and costed before any is
    // applied.
    if (moves_anything(n, m.from, m.to)) shifted += m.from > m.to ? m.from - m.to : m.to - m.from;
  }
  if (shifted <= n) {
    for (const MoveQueueItem& m : moves) move(q, m.from, m.to);
    return QueueOutcome::None;
  }
  // taken[i]: the index the item that ends at i has now.
  std::vector<std::size_t> taken(n);
  std::iota(taken.begin(), taken.end(), std::size_t{0});
  for (const MoveQueueItem& m : moves) {
    if (!moves_anything(n, m.from, m.to)) continue;
    // Four items A B C D with moves 3 to 0 and 3 to 1 shift 3 + 2 = 5 places, more than 4, and
    // leave taken as 3 2 0 1, meaning D C A B.
    shift(taken, m.from, m.to);
    follow(q.current_index, m.from, m.to);
  }
  // Along each cycle of the reordering, every place takes its item and frees the next one.
  const std::size_t done = n;
  // n is no valid index, so it marks places already filled. In the example, A is set aside, D goes
  // to 0, B to 3, C to 1, and A to the last free place, 2.
  for (std::size_t start = 0; start < n; ++start) {
    if (taken[start] == start || taken[start] == done) continue;
    QueueItem first = std::move(q.queue[start]);
    std::size_t at = start;
    while (taken[at] != start) {
      const std::size_t from = taken[at];
      q.queue[at] = std::move(q.queue[from]);
      taken[at] = done;
      at = from;
    }
    q.queue[at] = std::move(first);
    taken[at] = done;
  }
  return QueueOutcome::None;
}

QueueOutcome clear(QueueFields q) {
  q.history.clear();
  if (auto c = current_of(q)) {
    // Copied out first, because clearing the queue destroys the original.
    QueueItem keep = q.queue[*c];
    q.queue.clear();
    q.queue.push_back(std::move(keep));
    q.current_index = 0;
    return QueueOutcome::None;
  }
  q.queue.clear();
  q.current_index.reset();
  return QueueOutcome::Stop;
}

QueueOutcome skip_to_next(QueueFields q) {
  std::size_t next = 0;
  if (auto c = current_of(q)) {
    QueueItem done = std::move(q.queue[*c]);
    q.queue.erase(q.queue.begin() + static_cast<std::ptrdiff_t>(*c));
    append_to_history(q, std::move(done));
    // After the erase the following item stands at the same index: with A B C and B current, C is
    // now at 1. If the last item was removed, this equals the size and wraps to 0 below.
    next = *c;
  }
  if (q.queue.empty()) {
    q.current_index.reset();
    return QueueOutcome::Stop;
  }
  q.current_index = next < q.queue.size() ? next : 0;
  return QueueOutcome::Load;
}

// Must agree with skip_to_next, but counts before the removal, hence the plus one. A lone current
// item gives none, since removing it would empty the queue.
std::optional<std::size_t> next_index(const std::vector<QueueItem>& queue, std::optional<std::size_t> current_index) {
  if (!current_index || *current_index >= queue.size()) return queue.empty() ? std::nullopt : std::optional<std::size_t>(0);
  if (queue.size() == 1) return std::nullopt;
  return *current_index + 1 < queue.size() ? *current_index + 1 : 0;
}

QueueOutcome previous_target(QueueFields q) {
  if (q.queue.empty() && q.history.empty()) return QueueOutcome::None;
  const auto current = current_of(q);
  if (current && q.position_secs > kRestartAfterSecs) {
    q.position_secs = 0.0;
    return QueueOutcome::Restart;
  }
  if (!q.history.empty()) {
    QueueItem back = std::move(q.history.back());
    q.history.pop_back();
    // The returning item takes the current one's place and pushes it back by one, so Next leads to
    // it again: B C with A in the history becomes A B C, current 0.
    const std::size_t at = q.current_index ? std::min(*q.current_index, q.queue.size()) : 0;
    q.queue.insert(q.queue.begin() + static_cast<std::ptrdiff_t>(at), std::move(back));
    q.current_index = at;
    return QueueOutcome::Load;
  }
  // Without history, Previous steps back inside the queue; on the first item, or with no current
  // one, it falls through to Restart.
  if (current && *current > 0) {
    q.current_index = *current - 1;
    return QueueOutcome::Load;
  }
  q.position_secs = 0.0;
  return QueueOutcome::Restart;
}

}  // namespace orvalin::queue_rules
