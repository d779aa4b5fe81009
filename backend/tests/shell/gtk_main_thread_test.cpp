#include "shell/gtk_main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/gtk_dialogs.hpp"

namespace orvalin {
namespace {

// Runs the default main context until `done` holds or a second passes.
template <class Pred>
void iterate_until(Pred done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

// One test: the end of the loop is process-wide, and nothing may run once it is marked.
TEST(GtkMainThread, RunsWorkOnTheLoopThreadOnlyAndDropsItAfterTheLoop) {
  GtkMainThread main;
  std::vector<int> ran;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) main.post([&ran, i] { ran.push_back(i); });
  });
  worker.join();
  main.post([] { throw std::runtime_error("a failing task"); });
  main.post([&] {
    main.post([&ran] { ran.push_back(99); });
    ran.push_back(3);  // the nested post has not run yet
  });
  EXPECT_TRUE(ran.empty());
  iterate_until([&] { return ran.size() == 5; });
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 99}));

  // run_on_gtk_thread runs inline only on the thread that owns the context; from any other
  // thread (also while nobody owns it, as before and after the loop) it queues.
  const std::thread::id self = std::this_thread::get_id();
  std::vector<std::thread::id> where;
  run_on_gtk_thread([&] { where.push_back(std::this_thread::get_id()); });
  EXPECT_TRUE(where.empty());  // nobody owns the context: queued, not run here
  std::thread([&] { run_on_gtk_thread([&] { where.push_back(std::this_thread::get_id()); }); }).join();
  EXPECT_TRUE(where.empty());  // not run on the worker either
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  run_on_gtk_thread([&] { where.push_back(std::this_thread::get_id()); });
  EXPECT_EQ(where.size(), 1u);  // the owner runs it at once
  run_on_gtk_thread([] { throw std::runtime_error("a failing task"); });
  iterate_until([&] { return where.size() == 3; });
  g_main_context_release(nullptr);
  EXPECT_EQ(where, (std::vector<std::thread::id>{self, self, self}));

  // After the loop: what is queued and what comes later never runs, and what it holds is let
  // go on the thread that gave it up.
  main.post([&ran] { ran.push_back(-1); });
  run_on_gtk_thread([&ran] { ran.push_back(-2); });
  GtkMainThread::loop_ended();
  EXPECT_TRUE(GtkMainThread::has_ended());
  auto held = std::make_shared<int>(0);
  std::thread([&, h = held]() mutable {
    main.post([&ran, h] { ran.push_back(-3); });
    run_on_gtk_thread([&ran, h = std::move(h)] { ran.push_back(-4); });
  }).join();
  EXPECT_EQ(held.use_count(), 1);
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  run_on_gtk_thread([&ran] { ran.push_back(-5); });
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  g_main_context_release(nullptr);
  EXPECT_EQ(ran.size(), 5u);
}

TEST(GtkDialogs, FilterPatternsMatchTheExtensionInAnyCase) {
  EXPECT_EQ(any_case_pattern("mp3"), "*.[mM][pP]3");
  EXPECT_EQ(any_case_pattern("FLAC"), "*.[fF][lL][aA][cC]");
  EXPECT_EQ(any_case_pattern(""), "*.");
}

}  // namespace
}  // namespace orvalin
