#include "player/player_handle.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "eventually.hpp"
#include "fake_clock.hpp"
#include "manual_audio_host.hpp"
#include "model/json/json.hpp"

namespace orvalin {
namespace {

using namespace std::chrono_literals;

AppHandle no_events() { return AppHandle(nullptr); }

// The real engine on an output nobody pulls and a clock that never moves: only the commands act.
EngineFn quiet_engine() {
  static const FolderDataDirs no_data("/nonexistent/orvalin-test");
  EngineEnvironment env;
  env.host = std::make_shared<testing::ManualAudioHost>();
  env.clock = std::make_shared<testing::FakeClock>();
  env.dirs = &no_data;
  return make_engine(std::move(env));
}

QueueItem track(std::string id) {
  QueueItem i;
  i.id = std::move(id);
  i.title = "Titolo " + i.id;
  i.artist = "Artista";
  return i;
}

// Polls until the engine has applied what the test sent; the guard only keeps a broken engine
// from hanging the run.
template <class Pred>
bool eventually(Pred pred) {
  return testing::eventually(pred, 10s);
}

// Pauses and waits for it: the engine then retries no file, so the test's process never ends while
// the detached audio thread is loading one and logs into a logger already torn down.
void leave_idle(PlayerHandle& h) {
  ASSERT_TRUE(h.send(Pause{}).has_value());
  ASSERT_TRUE(eventually([&] { return h.snapshot().status == PlaybackStatus::Paused; }));
}

bool engine_gone(const PlayerHandle& h) {
  return eventually([&] { return !h.send(CancelSleepTimer{}).has_value(); });
}

TEST(PlayerHandle, FirstSnapshotIsTheInitialState) {
  PlayerHandle handle(no_events(), quiet_engine());
  EXPECT_EQ(json::write_compact(handle.snapshot()),
            R"({"status":"stopped","currentTrack":null,"positionSecs":0.0,"durationSecs":0.0,"volume":1.0,"queue":[],)"
            R"("currentIndex":null})");
  EXPECT_EQ(handle.snapshot(), PlayerState{});
}

TEST(PlayerHandle, TenNextInABurstSkipTen) {
  PlayerHandle handle(no_events(), quiet_engine());
  std::vector<QueueItem> tracks;
  for (int i = 0; i < 11; ++i) tracks.push_back(track("t" + std::to_string(i)));
  ASSERT_TRUE(handle.send(PlayTracks{tracks, 0, true}).has_value());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(handle.send(Next{}).has_value());

  ASSERT_TRUE(eventually([&] { return handle.snapshot().history.size() == 10; }));
  const PlayerState s = handle.snapshot();
  ASSERT_EQ(s.queue.size(), 1u);
  EXPECT_EQ(s.queue[0].id, "t10");
  EXPECT_EQ(s.current_index, 0u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(s.history[i].id, "t" + std::to_string(i));
  leave_idle(handle);
}

// Each sender's commands arrive in the order it sent them, with none lost, while several
// threads send at once.
TEST(PlayerHandle, CommandsFromSeveralThreadsKeepEachSendersOrder) {
  PlayerHandle handle(no_events(), quiet_engine());
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(handle.send(Enqueue{track(std::to_string(t) + ":" + std::to_string(i))}).has_value());
      }
    });
  }
  for (auto& s : senders) s.join();

  ASSERT_TRUE(eventually([&] { return handle.snapshot().queue.size() == kThreads * kEach; }));
  std::vector<int> seen(kThreads, 0);
  for (const auto& item : handle.snapshot().queue) {
    const auto colon = item.id.find(':');
    const int t = std::stoi(item.id.substr(0, colon));
    EXPECT_EQ(std::stoi(item.id.substr(colon + 1)), seen[t]++) << item.id;
  }
}

TEST(PlayerHandle, SnapshotIsADeepCopy) {
  PlayerHandle handle(no_events(), quiet_engine());
  ASSERT_TRUE(handle.send(PlayTracks{{track("a"), track("b")}, 1, true}).has_value());
  ASSERT_TRUE(eventually([&] { return handle.snapshot().queue.size() == 2; }));
  PlayerState copy = handle.snapshot();
  copy.queue[0].title = "cambiato";
  copy.queue.clear();
  const PlayerState again = handle.snapshot();
  ASSERT_EQ(again.queue.size(), 2u);
  EXPECT_EQ(again.queue[0].title, "Titolo a");
  EXPECT_EQ(again.current_index, 1u);
  leave_idle(handle);
}

TEST(PlayerHandle, AudioThreadIsNamed) {
  std::promise<std::string> name;
  PlayerHandle handle(no_events(), [&](const AppHandle&, CommandReceiver& receiver, std::shared_ptr<SharedPlayerState>) {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
    while (receiver.receive()) {
    }
  });
  auto got = name.get_future();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.get(), "marnovik-audio");
}

PlayerCommand every_kind(std::size_t kind) {
  switch (kind) {
    case 0: return PlayTracks{{track("a")}, 0, true};
    case 1: return Play{};
    case 2: return Pause{};
    case 3: return Next{};
    case 4: return Previous{};
    case 5: return Seek{12.5};
    case 6: return SetVolume{0.5f};
    case 7: return PlayQueueIndex{0};
    case 8: return Enqueue{track("b")};
    case 9: return PlayNext{track("c")};
    case 10: return MoveQueueItem{0, 1};
    case 11: return ClearQueue{};
    case 12: return SetSleepTimer{5};
    default: return CancelSleepTimer{};
  }
}

// However the engine ends, every later command fails with the same text while the snapshot
// still answers with the last state written.
TEST(PlayerHandle, AfterTheEngineEndsSendsFailAndTheSnapshotAnswers) {
  struct Ending {
    const char* what;
    std::function<void()> end;
    const char* logged;  // empty: no error logged
  };
  const std::vector<Ending> endings = {
      {"returns", [] {}, ""},
      {"throws a std::exception", [] { throw std::runtime_error("uscita audio assente"); }, "uscita audio assente"},
      {"throws something else", [] { throw 42; }, "il motore audio si e' interrotto"},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.what);
    log::Capture capture;
    PlayerHandle handle(no_events(), [&](const AppHandle&, CommandReceiver&, std::shared_ptr<SharedPlayerState> state) {
      {
        std::lock_guard lock(state->mutex);
        state->state.volume = 0.25f;
      }
      ending.end();
    });
    ASSERT_TRUE(engine_gone(handle));

    for (std::size_t kind = 0; kind < std::variant_size_v<PlayerCommand>; ++kind) {
      const auto sent = handle.send(every_kind(kind));
      ASSERT_FALSE(sent.has_value()) << "kind " << kind;
      EXPECT_EQ(sent.error().display(), "motore audio non raggiungibile") << "kind " << kind;
    }
    EXPECT_EQ(handle.snapshot().volume, 0.25f);

    // Only errors: the detached engines of the tests before may still log a warning.
    auto errors = capture.of("app_lib::player::engine");
    std::erase_if(errors, [](const auto& e) { return e.level != log::Level::Error; });
    if (*ending.logged == '\0') {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].level, log::Level::Error);
      EXPECT_NE(errors[0].message.find(ending.logged), std::string::npos) << errors[0].message;
    }
  }
}

TEST(PlayerHandleDeathTest, ThreadStartFailureEndsTheProcess) {
  EXPECT_EXIT(audio_thread_start_failed("Resource temporarily unavailable"), ::testing::ExitedWithCode(1),
              "impossibile avviare il thread audio");
}

}  // namespace
}  // namespace orvalin
