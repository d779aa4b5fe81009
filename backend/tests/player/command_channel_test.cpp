/*
 * Checks the channel built by make_channel: what a wait answers when a value, a wake, a timeout or
 * the end of the senders could each apply. Values come out first, then a pending wake or the
 * closed state, and a timeout only when there is nothing else to tell. A test ends one side early
 * by moving its handle into a local that dies at once, because the bindings themselves live until
 * the test returns.
 */
#include "player/command_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace orvalin {
namespace {

using namespace std::chrono_literals;

TEST(PlayerCommandChannel, ReceiverDrainsWhatIsLeftThenSeesTheChannelClosed) {
  auto [sender, receiver] = make_channel<int>();
  ASSERT_TRUE(sender.send(1));
  {
    Sender<int> copy = sender;
    ASSERT_TRUE(copy.send(2));
  }
  EXPECT_TRUE(std::holds_alternative<int>(receiver.receive_for(0ms)));  // a copy gone closes nothing
  { auto gone = std::move(sender); }
  // The 2 was sent by a copy that is gone, and by now no sender remains, yet it is still
  // delivered. Only the next receive answers nullopt, which here means closed.
  EXPECT_EQ(receiver.receive(), 2);
  EXPECT_EQ(receiver.receive(), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<Closed>(receiver.receive_for(1s)));
}

TEST(PlayerCommandChannel, BoundedWaitTimesOutWhileSendersRemain) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_TRUE(std::holds_alternative<TimedOut>(receiver.receive_for(5ms)));
  // From try_receive, nullopt means only that nothing is queued: the sender is still alive.
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  std::thread later([&, s = sender] {
    std::this_thread::sleep_for(5ms);
    s.send(7);
  });
  auto got = receiver.receive_for(10s);
  // Joined before the ASSERT, because a failing ASSERT returns from the test and destroying a
  // joinable std::thread terminates the process.
  later.join();
  ASSERT_TRUE(std::holds_alternative<int>(got));
  EXPECT_EQ(std::get<int>(got), 7);
}

TEST(PlayerCommandChannel, AWakeEndsTheWaitWithoutAValueAndValuesComeFirst) {
  auto [sender, receiver] = make_channel<int>();
  const auto wake = receiver.waker();
  std::thread later([&] {
    std::this_thread::sleep_for(5ms);
    wake();
  });
  EXPECT_TRUE(std::holds_alternative<Woken>(receiver.receive_for(10s)));
  later.join();
  wake();
  wake();
  ASSERT_TRUE(sender.send(4));
  // Both a value and a wake are pending: the value wins, and the wake stays for the next call
  // instead of being lost.
  EXPECT_TRUE(std::holds_alternative<int>(receiver.receive_for(0ms)));
  EXPECT_TRUE(std::holds_alternative<Woken>(receiver.receive_for(0ms)));  // two wakes, one answer
  EXPECT_TRUE(std::holds_alternative<TimedOut>(receiver.receive_for(0ms)));
  { auto gone = std::move(receiver); }
  wake();  // the channel is gone: nothing to wake, nothing breaks
}

TEST(PlayerCommandChannel, SendFailsOnceTheReceiverIsGoneAndQueuedValuesAreDropped) {
  auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
  auto payload = std::make_shared<int>(3);
  ASSERT_TRUE(sender.send(payload));
  // One reference is the test's own and the other sits in the queue; dropping the receiver must
  // release the second.
  EXPECT_EQ(payload.use_count(), 2);
  { auto gone = std::move(receiver); }
  EXPECT_EQ(payload.use_count(), 1);
  EXPECT_FALSE(sender.send(payload));
  EXPECT_FALSE(sender.receiver_alive());
}

}  // namespace
}  // namespace orvalin
