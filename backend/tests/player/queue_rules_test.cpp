/*
 * Checks the queue rules as direct calls on a PlayerState, with no engine or audio thread. In the
 * table tests, a Case holds a compact Model before, a rule already bound to its arguments, and the
 * Model and outcome expected after. run_table expands the first Model into a PlayerState, applies
 * the rule through QueueFields, and folds the result back into a Model to compare as text.
 * QueueFields::of writes through to the state it was made from, so results are read from that
 * state. The later tests compare one rule with another, play long lists through, or run seeded
 * random commands while tracking which items must still exist.
 */
#include "player/queue_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace orvalin {
namespace {

// Queues are written as strings: one letter per item, lower case for a manual item.
QueueItem item(char c) {
  QueueItem i;
  i.id = std::string(1, c);
  i.title = "Titolo " + i.id;
  // The cast matters because std::islower is undefined for a negative char value.
  i.manual = std::islower(static_cast<unsigned char>(c)) != 0;
  return i;
}

std::vector<QueueItem> items(const std::string& letters) {
  std::vector<QueueItem> out;
  for (char c : letters) out.push_back(item(c));
  return out;
}

// Undoes items() only while ids are one letter long, since the ids are joined with no separator.
// Order and case both survive, so "AmB" reads back as the same three items.
std::string letters(const std::vector<QueueItem>& list) {
  std::string out;
  for (const auto& i : list) out += i.id;
  return out;
}

// Stands for an empty current_index; -1 can never be a real position.
constexpr int kNone = -1;

// The defaults let a table row stop early: {"ABC", 0} means no history and position 0. The index
// is an int so that it can hold kNone.
struct Model {
  Model(std::string q = "", int c = kNone, std::string h = "", double p = 0.0)
      : queue(std::move(q)), current(c), history(std::move(h)), position(p) {}
  std::string queue;
  int current;
  std::string history;
  double position;
};

PlayerState state_of(const Model& m) {
  PlayerState s;
  s.queue = items(m.queue);
  s.history = items(m.history);
  // The index is not checked against the queue, so a row such as {"ABC", 5} can build a state
  // whose index lies past the end.
  if (m.current != kNone) s.current_index = static_cast<std::size_t>(m.current);
  s.position_secs = m.position;
  return s;
}

Model model_of(const PlayerState& s) {
  return {letters(s.queue), s.current_index ? static_cast<int>(*s.current_index) : kNone, letters(s.history),
          s.position_secs};
}

// Comparing this text instead of single fields makes a failed row print the whole expected and
// actual state.
std::string show(const Model& m) {
  return "queue [" + m.queue + "] current " + std::to_string(m.current) + " history [" + m.history +
         "] position " + std::to_string(m.position);
}

std::string show(QueueOutcome o) {
  switch (o) {
    case QueueOutcome::Load: return "Load";
    case QueueOutcome::Stop: return "Stop";
    case QueueOutcome::Restart: return "Restart";
    case QueueOutcome::None: return "None";
  }
  // Reached only by a value that is none of the enumerators above.
  return "?";
}

using Rule = std::function<QueueOutcome(QueueFields)>;

struct Case {
  const char* what;
  Model before;
  Rule rule;
  Model after;
  QueueOutcome outcome;
};

// Each row gets a fresh state, so rows do not depend on their order. The EXPECT checks let the
// remaining rows run after a failure, and the trace names the row that failed.
void run_table(const std::vector<Case>& table) {
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    PlayerState s = state_of(c.before);
    const QueueOutcome got = c.rule(QueueFields::of(s));
    EXPECT_EQ(show(got), show(c.outcome));
    EXPECT_EQ(show(model_of(s)), show(c.after));
  }
}

Rule replace(const std::string& tracks, std::size_t start) {
  // Captures by value because the rule runs later, inside run_table, when the arguments of this
  // call are gone. The same holds for the builders below.
  return [=](QueueFields q) { return queue_rules::replace(q, items(tracks), start); };
}
Rule select(std::size_t index) {
  return [=](QueueFields q) { return queue_rules::select(q, index); };
}
Rule enqueue(char c) {
  return [=](QueueFields q) { return queue_rules::enqueue(q, item(c)); };
}
Rule play_next(char c) {
  return [=](QueueFields q) { return queue_rules::play_next(q, item(c)); };
}
Rule move(std::size_t from, std::size_t to) {
  return [=](QueueFields q) { return queue_rules::move(q, from, to); };
}
const Rule clear = [](QueueFields q) { return queue_rules::clear(q); };
const Rule next = [](QueueFields q) { return queue_rules::skip_to_next(q); };
const Rule previous = [](QueueFields q) { return queue_rules::previous_target(q); };

using O = QueueOutcome;

// Replacing drops the old queue and also the history. A start past the end is clamped to the last
// item: 7 in a list of three becomes 2.
TEST(PlayerQueueRules, Replace) {
  run_table({
      {"start inside the list", {"XY", 0, "HJ"}, replace("ABC", 1), {"ABC", 1, ""}, O::Load},
      {"start beyond the list plays the last", {"", kNone, "H"}, replace("ABC", 7), {"ABC", 2, ""}, O::Load},
      {"an empty list stops", {"XY", 1, "H"}, replace("", 0), {"", kNone, ""}, O::Stop},
  });
}

// Selecting only moves the index: the queue and the history keep their items. Index 3 is the first
// one out of range for three items.
TEST(PlayerQueueRules, Select) {
  run_table({
      {"another item; the old one stays", {"ABC", 0, "H"}, select(2), {"ABC", 2, "H"}, O::Load},
      {"the current item reloads", {"ABC", 1, "H"}, select(1), {"ABC", 1, "H"}, O::Load},
      {"without a current item", {"ABC", kNone, ""}, select(0), {"ABC", 0, ""}, O::Load},
      {"out of range changes nothing", {"ABC", 0, "H"}, select(3), {"ABC", 0, "H"}, O::None},
  });
}

// A manual item goes behind the unbroken run of manual items that follows the current one. In
// "AmnBC" at 0 the run covers 1 and 2, so 'o' lands at 3. The run is counted from the place after
// the current item, so in "AmB" at 1 it is empty and 'n' lands at 2. With a current item the
// insertion is behind it, which is why the index stays put.
TEST(PlayerQueueRules, Enqueue) {
  run_table({
      {"first manual after the current", {"ABC", 0}, enqueue('m'), {"AmBC", 0}, O::None},
      {"second manual after the first", {"AmBC", 0}, enqueue('n'), {"AmnBC", 0}, O::None},
      {"third manual after the run", {"AmnBC", 0}, enqueue('o'), {"AmnoBC", 0}, O::None},
      {"automatic goes to the end", {"AmnBC", 0}, enqueue('D'), {"AmnBCD", 0}, O::None},
      {"manual with no current item starts at 0", {"ABC", kNone}, enqueue('m'), {"mABC", kNone}, O::None},
      {"manual with no current item skips a leading run", {"mnA", kNone}, enqueue('o'), {"mnoA", kNone}, O::None},
      {"manual after the last item", {"ABC", 2}, enqueue('m'), {"ABCm", 2}, O::None},
      {"manual into an empty queue", {"", kNone}, enqueue('m'), {"m", kNone}, O::None},
      {"a manual current item does not count as the run", {"AmB", 1}, enqueue('n'), {"AmnB", 1}, O::None},
  });
}

// Unlike enqueue, this does not look for a manual run: the item goes to current + 1, so the latest
// call plays first. With no current item it goes to the end, where a manual enqueue would go to
// the front.
TEST(PlayerQueueRules, PlayNext) {
  run_table({
      {"right after the current item", {"ABC", 0}, play_next('p'), {"ApBC", 0}, O::None},
      {"ahead of an earlier manual run", {"AmBC", 0}, play_next('p'), {"ApmBC", 0}, O::None},
      {"after the last item", {"ABC", 2}, play_next('p'), {"ABCp", 2}, O::None},
      {"appended with no current item", {"ABC", kNone}, play_next('p'), {"ABCp", kNone}, O::None},
      {"into an empty queue", {"", kNone}, play_next('p'), {"p", kNone}, O::None},
  });
}

// The index follows the playing item, not the place. The target is the final position, counted
// after the removal: in "ABCDE" at 2, move(0, 3) takes A out, leaving C at 1, then puts A at 3,
// giving "BCDAE" at 1.
TEST(PlayerQueueRules, Move) {
  run_table({
      {"the current item to the front", {"ABCDE", 2}, move(2, 0), {"CABDE", 0}, O::None},
      {"from before the current to after it", {"ABCDE", 2}, move(0, 3), {"BCDAE", 1}, O::None},
      {"from after the current to before it", {"ABCDE", 2}, move(4, 1), {"AEBCD", 3}, O::None},
      {"both before the current", {"ABCDE", 2}, move(0, 1), {"BACDE", 2}, O::None},
      {"both after the current", {"ABCDE", 2}, move(3, 4), {"ABCED", 2}, O::None},
      {"onto the current place from before", {"ABCDE", 2}, move(1, 2), {"ACBDE", 1}, O::None},
      {"onto the current place from after", {"ABCDE", 2}, move(3, 2), {"ABDCE", 3}, O::None},
      {"no current item", {"ABCDE", kNone}, move(0, 4), {"BCDEA", kNone}, O::None},
      {"equal indexes", {"ABCDE", 2}, move(3, 3), {"ABCDE", 2}, O::None},
      {"from out of range", {"ABCDE", 2}, move(5, 0), {"ABCDE", 2}, O::None},
      {"to out of range", {"ABCDE", 2}, move(0, 5), {"ABCDE", 2}, O::None},
  });
}

// Moves in a row give the queue and the current index of the same moves one by one, whether they
// shift fewer items than the queue holds (applied one by one) or more (one reordering), with moves
// that change nothing among them.
TEST(PlayerQueueRules, MovesInARowAsOneByOne) {
  // The fixed seed makes a failing round repeatable; the trace gives its number.
  std::mt19937 random(11);
  const std::string queue = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij";
  const int n = static_cast<int>(queue.size());
  auto pick = [&](int top) { return static_cast<std::size_t>(std::uniform_int_distribution<int>(0, top)(random)); };
  for (int round = 0; round < 300; ++round) {
    // Even rounds make at most 3 moves and odd rounds up to 60, against 36 items, so both ways of
    // applying them get exercised. The count can also be 0, which must leave the queue as it was.
    std::vector<MoveQueueItem> moves(pick(round % 2 == 0 ? 3 : 60));
    for (auto& m : moves) m = {pick(n), pick(n)};  // n itself is out of range
    // Gives -1 to 35, so some rounds have no current item.
    const int current = static_cast<int>(pick(n)) - 1;
    PlayerState one_by_one = state_of({queue, current});
    for (const auto& m : moves) queue_rules::move(QueueFields::of(one_by_one), m.from, m.to);
    PlayerState all = state_of({queue, current});
    EXPECT_EQ(queue_rules::move_all(QueueFields::of(all), moves), QueueOutcome::None);
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(letters(all.queue), letters(one_by_one.queue));
    EXPECT_EQ(all.current_index, one_by_one.current_index);
    // The items are the same ones, moved, not copies with their fields lost.
    for (const auto& i : all.queue) ASSERT_EQ(i.title, "Titolo " + i.id);
  }
}

// The current item survives and its index drops from 3 to 0; the outcome is None because it is
// already loaded. The history is emptied in both the keeping and the stopping case.
TEST(PlayerQueueRules, Clear) {
  run_table({
      {"keeps the playing item alone", {"ABCDE", 3, "XY"}, clear, {"D", 0, ""}, O::None},
      {"no current item stops", {"ABC", kNone, "XY"}, clear, {"", kNone, ""}, O::Stop},
      {"an index past the end counts as none", {"ABC", 5, "X"}, clear, {"", kNone, ""}, O::Stop},
      {"an empty queue stops", {"", kNone, ""}, clear, {"", kNone, ""}, O::Stop},
  });
}

// The current item moves from the queue to the end of the history, so its successor slides into
// the same index: "ABCD" at 2 loses C and D is now at 2. When the last item leaves, that index
// equals the new size and wraps to 0. With no current item nothing is removed.
TEST(PlayerQueueRules, SkipToNext) {
  run_table({
      {"the next item takes the same index", {"ABCD", 2}, next, {"ABD", 2, "C"}, O::Load},
      {"after the last item it wraps", {"ABCD", 3}, next, {"ABC", 0, "D"}, O::Load},
      {"the history is appended to", {"BC", 0, "A"}, next, {"C", 0, "AB"}, O::Load},
      {"the only item ends the queue", {"A", 0}, next, {"", kNone, "A"}, O::Stop},
      {"no current item starts at 0", {"ABC", kNone}, next, {"ABC", 0, ""}, O::Load},
      {"an empty queue stops", {"", kNone, "H"}, next, {"", kNone, "H"}, O::Stop},
  });
}

// The item opened ahead is the one skip_to_next loads, in every queue and position.
TEST(PlayerQueueRules, NextIndexNamesWhatSkipToNextLoads) {
  for (const std::string queue : {"", "A", "AB", "ABCD"}) {
    // Runs from no current item to one place past the end, so the two rules must also agree on an
    // index that names no item.
    for (int current = kNone; current <= static_cast<int>(queue.size()); ++current) {
      SCOPED_TRACE(queue + " at " + std::to_string(current));
      PlayerState s = state_of({queue, current});
      const auto named = queue_rules::next_index(s.queue, s.current_index);
      // The id is copied before the skip because the skip shifts positions: in "AB" at 0 the named
      // index is 1, but B sits at 0 afterwards. A lone "A" at 0 must name nothing, since skipping
      // it stops.
      const std::optional<std::string> expected = named ? std::optional(s.queue[*named].id) : std::nullopt;
      const QueueOutcome outcome = queue_rules::skip_to_next(QueueFields::of(s));
      EXPECT_EQ(outcome == QueueOutcome::Load ? std::optional(s.queue[*s.current_index].id) : std::nullopt, expected);
    }
  }
}

// With a current item, a position above 3 s restarts it. Otherwise the newest history item is
// inserted at the current index, or at 0 without one, and becomes current. With no history the
// index steps back, and where it cannot, the outcome is Restart. Only a restart sets the position
// to 0; a Load leaves it as it was.
TEST(PlayerQueueRules, PreviousTarget) {
  run_table({
      {"queue and history empty", {"", kNone, "", 5.0}, previous, {"", kNone, "", 5.0}, O::None},
      {"early in B pulls A back", {"B", 0, "A", 1.0}, previous, {"AB", 0, "", 1.0}, O::Load},
      {"exactly 3 s still pulls back", {"B", 0, "A", 3.0}, previous, {"AB", 0, "", 3.0}, O::Load},
      {"after 3 s restarts", {"B", 0, "A", 3.5}, previous, {"B", 0, "A", 0.0}, O::Restart},
      {"the current item moves one later", {"BC", 1, "A", 0.0}, previous, {"BAC", 1, "", 0.0}, O::Load},
      {"no history steps back", {"ABC", 2, "", 1.0}, previous, {"ABC", 1, "", 1.0}, O::Load},
      {"no history at index 0 restarts", {"ABC", 0, "", 2.0}, previous, {"ABC", 0, "", 0.0}, O::Restart},
      {"no current item ignores the position", {"ABC", kNone, "X", 10.0}, previous, {"XABC", 0, "", 10.0}, O::Load},
      {"no current item and no history restarts", {"ABC", kNone, "", 10.0}, previous, {"ABC", kNone, "", 0.0},
       O::Restart},
      {"only a history", {"", kNone, "XY", 0.0}, previous, {"Y", 0, "X", 0.0}, O::Load},
  });
}

TEST(PlayerQueueRules, ListStartedInTheMiddlePlaysToTheEndThenFromTheStart) {
  PlayerState s = state_of({"ABCD", kNone});
  auto q = QueueFields::of(s);
  ASSERT_EQ(queue_rules::replace(q, items("ABCD"), 2), O::Load);
  std::string played;
  // The id is read only after a Load, when current_index is set. The queue goes "ABCD" at 2, "ABD"
  // at 2, "AB" at 0, "B" at 0, then empty with Stop, which ends the loop.
  for (O o = O::Load; o == O::Load; o = queue_rules::skip_to_next(q)) played += s.queue[*s.current_index].id;
  EXPECT_EQ(played, "CDAB");
  EXPECT_EQ(show(model_of(s)), show(Model("", kNone, "CDAB")));
}

TEST(PlayerQueueRules, HistoryKeepsTheLastFiftyOldestFirst) {
  std::vector<QueueItem> tracks;
  for (int i = 0; i < 70; ++i) {
    QueueItem t = item('A');
    t.id = "t" + std::to_string(i);
    tracks.push_back(t);
  }
  PlayerState s;
  auto q = QueueFields::of(s);
  queue_rules::replace(q, tracks, 0);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(queue_rules::skip_to_next(q), O::Load);
  ASSERT_EQ(s.history.size(), 50u);
  // Sixty skips send t0 to t59 to the history; the limit of 50 drops t0 to t9, so the first one
  // left is t10.
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(s.history[i].id, "t" + std::to_string(i + 10));
  EXPECT_EQ(s.queue.front().id, "t60");
}

// Random command sequences: the index stays inside the queue, the history within 50, and items
// leave the queue and the history only through replace, clear or the history's limit.
TEST(PlayerQueueRules, RandomSequencesKeepTheInvariants) {
  std::mt19937 random(20240611);
  int next_id = 0;
  // Ids are never reused, so an id seen twice in a state means a rule duplicated an item.
  auto fresh = [&](bool manual) {
    QueueItem i;
    i.id = "i" + std::to_string(next_id++);
    i.manual = manual;
    return i;
  };
  // Queue and history are pooled, so moving an item between them leaves the result unchanged. A
  // multiset keeps repeats that a set would hide.
  auto ids = [](const PlayerState& s) {
    std::multiset<std::string> out;
    for (const auto& i : s.queue) out.insert(i.id);
    for (const auto& i : s.history) out.insert(i.id);
    return out;
  };
  // Both ends are included: pick(9) reaches all ten operations, and pick(30) is 0 about once in 31
  // calls.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n)(random); };

  PlayerState s;
  auto q = QueueFields::of(s);
  for (int step = 0; step < 20000; ++step) {
    const auto before = ids(s);
    const auto history_before = s.history;
    const auto current_before = s.current_index;
    std::multiset<std::string> expected = before;
    const int n = static_cast<int>(s.queue.size());
    const int op = pick(9);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    switch (op) {
      case 0: {
        if (pick(30) != 0) break;  // rare, so the queue grows long enough for the history limit
        std::vector<QueueItem> tracks;
        for (int i = pick(6); i > 0; --i) tracks.push_back(fresh(false));
        expected.clear();
        for (const auto& t : tracks) expected.insert(t.id);
        queue_rules::replace(q, tracks, static_cast<std::size_t>(pick(8)));
        break;
      }
      // Can reach n and n + 1, both out of range; the move below can likewise reach n.
      case 1: queue_rules::select(q, static_cast<std::size_t>(pick(n + 1))); break;
      case 2:
      case 3: {
        auto i = fresh(pick(1) == 0);
        expected.insert(i.id);
        queue_rules::enqueue(q, i);
        break;
      }
      case 4: {
        auto i = fresh(true);
        expected.insert(i.id);
        queue_rules::play_next(q, i);
        break;
      }
      case 5: queue_rules::move(q, static_cast<std::size_t>(pick(n)), static_cast<std::size_t>(pick(n))); break;
      case 6: {
        if (pick(40) != 0) break;
        expected.clear();
        // Worked out before the call, since clearing empties the queue it reads from.
        if (current_before && *current_before < s.queue.size()) expected.insert(s.queue[*current_before].id);
        queue_rules::clear(q);
        break;
      }
      case 7:
      case 8: {
        // An item is lost only when the current one enters a history that is already full. Without
        // a valid current item nothing enters it, so nothing falls out.
        const bool drops = current_before && *current_before < s.queue.size() && s.history.size() == kHistoryLimit;
        if (drops) expected.erase(expected.find(history_before.front().id));
        queue_rules::skip_to_next(q);
        break;
      }
      // Positions 0 to 6 fall on both sides of the 3 s limit, so both restarts and steps back
      // occur.
      case 9: s.position_secs = pick(6); queue_rules::previous_target(q); break;
    }
    ASSERT_TRUE(!s.current_index || *s.current_index < s.queue.size());
    ASSERT_LE(s.history.size(), kHistoryLimit);
    const auto after = ids(s);
    ASSERT_EQ(std::set<std::string>(after.begin(), after.end()).size(), after.size()) << "an item is duplicated";
    // Catches lost items as well as invented ones; the check above would miss a loss.
    ASSERT_EQ(after, expected);
  }
}

}  // namespace
}  // namespace orvalin
