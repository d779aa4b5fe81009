/*
 * Tests the thread pool, the runtime's blocking work and the Notify wake-up with real threads.
 * Many pool tests hold tasks at a gate, which first reports how many have arrived and later lets
 * them go, so a test knows what is running before it reads thread counts or starts a shutdown. The
 * Notify tests check that a wake-up sent ahead of the wait is kept, first on one thread and then
 * between a producer and a worker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "core/runtime/notify.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/thread_pool.hpp"
#include "eventually.hpp"

namespace orvalin {
namespace {

using namespace std::chrono_literals;

// A gate that tasks wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(m_);
    ++waiting_;
    // Tasks and the test wait on the same condition variable, so notify_one could wake another
    // task while the test goes on sleeping.
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Counts arrivals, not tasks still held: the number does not go down when the gate opens.
  bool wait_for_waiters(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 20s, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

using testing::eventually;

TEST(ThreadPool, GrowsSoThatEveryWaitingTaskRunsAtOnce) {
  ThreadPool pool({"test-pool", 64, 10'000ms});
  Gate gate;
  std::atomic<int> done{0};
  constexpr int kTasks = 12;
  for (int i = 0; i < kTasks; ++i) pool.spawn([&] { gate.wait(); ++done; });
  ASSERT_TRUE(gate.wait_for_waiters(kTasks)) << "all tasks were running together";
  EXPECT_EQ(pool.thread_count(), static_cast<std::size_t>(kTasks));
  gate.open();
  ASSERT_TRUE(eventually([&] { return done == kTasks; }));
}

TEST(ThreadPool, ReusesIdleThreadsAndQueuesBeyondTheCap) {
  // Two of the five tasks hold both threads at the gate and three are queued; once it opens, the
  // queued ones pass straight through. The 20 later tasks bring the count to 25.
  ThreadPool pool({"test-pool", 2, 10'000ms});
  Gate gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) pool.spawn([&] { gate.wait(); ++done; });
  ASSERT_TRUE(gate.wait_for_waiters(2));
  EXPECT_EQ(pool.thread_count(), 2u);
  gate.open();
  ASSERT_TRUE(eventually([&] { return done == 5; }));
  for (int i = 0; i < 20; ++i) pool.spawn([&] { ++done; });
  ASSERT_TRUE(eventually([&] { return done == 25; }));
  EXPECT_LE(pool.thread_count(), 2u);
}

TEST(ThreadPool, ThreadsWaitingOnTheOutsideWorldLeaveTheCapToTheOthers) {
  ThreadPool pool({"test-pool", 2, 10'000ms});
  Gate hung;
  for (int i = 0; i < 6; ++i) pool.spawn([&] {
    // Declared before the wait, so that the thread is out of the cap's count while it hangs: six
    // such tasks run at once under a cap of 2.
    BlockingWait waiting;
    hung.wait();
  });
  ASSERT_TRUE(hung.wait_for_waiters(6)) << "each waiting task has a thread, beyond the cap";
  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);

  // A task queued behind the cap gets a thread as soon as a running one begins to wait.
  ThreadPool single({"test-single", 1, 10'000ms});
  Gate working, waiting;
  single.spawn([&] {
    // Still a working task here, so it fills the cap of 1; the BlockingWait on the next line is
    // what frees the place for the queued task.
    working.wait();
    BlockingWait outside;
    waiting.wait();
  });
  ASSERT_TRUE(working.wait_for_waiters(1));
  std::promise<void> queued;
  single.spawn([&] { queued.set_value(); });
  auto behind = queued.get_future();
  EXPECT_EQ(behind.wait_for(50ms), std::future_status::timeout) << "the cap holds for a working task";
  working.open();
  EXPECT_EQ(behind.wait_for(20s), std::future_status::ready);
  // Both gates have to open before the test ends, because a pool's destructor waits for its
  // running tasks.
  waiting.open();
  hung.open();

  BlockingWait off_the_pools;  // does nothing on a thread of no pool
}

TEST(ThreadPool, IdleThreadsEnd) {
  ThreadPool pool({"test-pool", 8, 30ms});
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) pool.spawn([&] { ++done; });
  ASSERT_TRUE(eventually([&] { return done == 3; }));
  ASSERT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  pool.spawn([&] { ++done; });
  ASSERT_TRUE(eventually([&] { return done == 4; })) << "a new thread starts after the old ones ended";
}

TEST(ThreadPool, WhatEscapesATaskIsLoggedAndThePoolGoesOn) {
  ThreadPool pool({"test-pool", 1, 10'000ms});
  log::Capture capture;
  std::promise<void> after;
  pool.spawn([] { throw std::runtime_error("task failed hard"); });
  // Not a std::exception, so it carries no what() text, but it must be caught and logged all the
  // same. With one thread, both throws are over before the third task runs, which is why the log
  // can be read after it.
  pool.spawn([] { throw 42; });
  pool.spawn([&] { after.set_value(); });
  ASSERT_EQ(after.get_future().wait_for(20s), std::future_status::ready);
  const auto records = capture.of("app_lib::runtime");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_NE(records[0].message.find("task failed hard"), std::string::npos);
}

TEST(ThreadPool, ShutdownDropsQueuedTasksAndWaitsForRunningOnes) {
  struct Tracker {
    std::atomic<int>* destroyed;
    bool armed = true;
    Tracker(std::atomic<int>* d) : destroyed(d) {}
    // Disarms the source, so a task counts as destroyed once, however often it is moved; declaring
    // this constructor also rules out copies.
    Tracker(Tracker&& o) noexcept : destroyed(o.destroyed) { o.armed = false; }
    ~Tracker() {
      if (armed) ++*destroyed;
    }
  };
  std::atomic<int> ran{0}, destroyed{0};
  auto pool = std::make_unique<ThreadPool>(ThreadPool::Options{"test-pool", 1, 10'000ms});
  Gate gate;
  pool->spawn([&] { gate.wait(); ++ran; });
  ASSERT_TRUE(gate.wait_for_waiters(1));
  for (int i = 0; i < 3; ++i) pool->spawn([&ran, t = Tracker(&destroyed)] { ++ran; });
  // The reset blocks until the gated task is done, so it runs on a thread of its own while this
  // one watches the three queued tasks being destroyed.
  std::thread stopper([&] { pool.reset(); });
  ASSERT_TRUE(eventually([&] { return destroyed == 3; }));
  gate.open();
  stopper.join();
  EXPECT_EQ(ran, 1) << "only the running task finished";
}

TEST(Runtime, BlockingWorkHandsBackItsResult) {
  Runtime rt;
  auto value = rt.spawn_blocking([] { return 6 * 7; });
  ASSERT_EQ(value.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(value.get(), 42);

  log::Capture capture;
  auto failed = rt.spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); });
  ASSERT_EQ(failed.wait_for(20s), std::future_status::ready);
  EXPECT_THROW(failed.get(), std::future_error) << "a broken promise, not the original exception";
  EXPECT_EQ(capture.of("app_lib::runtime").size(), 1u);
}

TEST(Notify, AWakeUpSentBeforeTheWaitIsKept) {
  Notify n;
  EXPECT_FALSE(n.wait_for(0ms));
  n.notify_one();
  n.notify_one();
  EXPECT_TRUE(n.wait_for(0ms)) << "the permit is kept";
  EXPECT_FALSE(n.wait_for(0ms)) << "several notifications leave one permit";
}

// The download worker's pattern: check the queue, wait when it is empty. Every item pushed
// must be taken, however the push and the wait interleave.
TEST(Notify, AWorkerCheckingThenWaitingNeverMissesAnItem) {
  Notify notify;
  std::mutex m;
  std::deque<int> queue;
  constexpr int kItems = 20'000;
  std::atomic<int> taken{0};
  std::thread worker([&] {
    while (taken < kItems) {
      bool got = false;
      {
        std::lock_guard lock(m);
        if (!queue.empty()) {
          queue.pop_front();
          got = true;
        }
      }
      // An item pushed after the queue was seen empty leaves a permit, so the wait returns at
      // once. A permit left over from an item already taken costs just one more look at the queue.
      if (got) ++taken;
      else if (!notify.wait_for(20s)) return;  // a lost wake-up ends the worker early
    }
  });
  for (int i = 0; i < kItems; ++i) {
    {
      std::lock_guard lock(m);
      queue.push_back(i);
    }
    notify.notify_one();
  }
  worker.join();
  EXPECT_EQ(taken, kItems);
}

}  // namespace
}  // namespace orvalin
