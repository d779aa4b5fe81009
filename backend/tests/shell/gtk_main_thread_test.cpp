#include "shell/gtk_main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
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

TEST(GtkMainThread, RunsPostsInOrderNeverInlineAndDropsThemAfterTheLoop) {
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

  GtkMainThread::loop_ended();
  main.post([&ran] { ran.push_back(-1); });
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ran.size(), 5u);
}

TEST(GtkDialogs, FilterPatternsMatchTheExtensionInAnyCase) {
  EXPECT_EQ(any_case_pattern("mp3"), "*.[mM][pP]3");
  EXPECT_EQ(any_case_pattern("FLAC"), "*.[fF][lL][aA][cC]");
  EXPECT_EQ(any_case_pattern(""), "*.");
}

}  // namespace
}  // namespace orvalin
