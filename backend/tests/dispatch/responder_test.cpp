/*
 * Checks the rule a responder keeps: one call, one answer. The first ok or err reaches the sink
 * and later ones are ignored; a responder destroyed or overwritten unanswered sends an error
 * naming its command. Moving hands the duty over, release drops it, and an exception from the sink
 * does not get out.
 */
#include <gtest/gtest.h>

#include "answer_recorder.hpp"

namespace orvalin {
namespace {

using testing::AnswerRecorder;

TEST(Responder, AnswersExactlyOnce) {
  struct Case {
    const char* what;
    void (*use)(Responder&);
    Answer expected;
  };
  const Case cases[] = {
      {"ok then err", [](Responder& r) { r.ok("1"); r.err("late"); }, {true, "1"}},
      {"err then ok", [](Responder& r) { r.err("no"); r.ok("2"); }, {false, "no"}},
      {"two oks", [](Responder& r) { r.ok("3"); r.ok("4"); }, {true, "3"}},
      {"dropped unanswered", [](Responder&) {}, {false, "command cmd ended without an answer"}},
  };
  for (const Case& c : cases) {
    AnswerRecorder rec;
    {
      // The inner block ends the responder's life before the count is checked, so an answer sent
      // by its destructor is included.
      Responder r = rec.responder("cmd");
      c.use(r);
    }
    ASSERT_EQ(rec.count(), 1u) << c.what;
    EXPECT_EQ(rec.entries()[0].answer, c.expected) << c.what;
  }
}

TEST(Responder, MovingKeepsOneAnswerAndOverwritingAnUnansweredOneAnswersIt) {
  AnswerRecorder first, second;
  Responder a = first.responder("a");
  Responder moved = std::move(a);
  a.ok("ignored");  // moved-from: answers nobody
  EXPECT_EQ(first.count(), 0u);

  moved = second.responder("b");
  ASSERT_EQ(first.count(), 1u);
  EXPECT_EQ(first.entries()[0].answer, (Answer{false, "command a ended without an answer"}));
  moved.ok("5");
  ASSERT_EQ(second.count(), 1u);
  EXPECT_EQ(second.entries()[0].answer, (Answer{true, "5"}));
}

TEST(Responder, ReleaseGivesTheCallUpWithoutAnswer) {
  AnswerRecorder rec;
  {
    Responder r = rec.responder("x");
    // From here neither ok nor the destructor sends anything, though answered() reports true.
    r.release();
    EXPECT_TRUE(r.answered());
    r.ok("1");
  }
  EXPECT_EQ(rec.count(), 0u);
}

TEST(Responder, ASinkThatThrowsIsContained) {
  Responder r("cmd", [](Answer) { throw std::runtime_error("sink down"); });
  EXPECT_NO_THROW(r.ok("1"));
  EXPECT_TRUE(r.answered());
}

}  // namespace
}  // namespace orvalin
