// Calls hung on a server that never answers, through the program's own assembly: every other
// command must still answer at once.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "tone_files.hpp"
#include "core/settings_store.hpp"
#include "fake_identity_server.hpp"
#include "fake_lrclib.hpp"
#include "manual_audio_host.hpp"
#include "model/json/json.hpp"
#include "silent_server.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sets an environment variable for one test and puts back what was there.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    // Copied into a string at once, since setenv may overwrite or free what getenv pointed to.
    if (const char* v = std::getenv(name)) old_ = v;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    // A variable that was not set before is removed again, not left as an empty string.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Turns the application's callback into a future. The callback and the fallback below share one
// promise, so text that does not parse, or a call the application refuses, still yields a ready
// failure instead of a future that never completes.
std::future<Answer> dispatch(Application& app, std::string name, std::string_view args = "{}") {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  auto parsed = json::parse_text(args);
  if (!parsed || !app.dispatch(AppHandle(nullptr), std::move(name), std::move(*parsed),
                               [promise](Answer a) { promise->set_value(std::move(a)); })) {
    // A promise takes one value: this counts on a refused dispatch not having called the callback,
    // as a second set_value would throw.
    promise->set_value(Answer{false, "<not dispatched>"});
  }
  return future;
}

// Lowers the soft limit on open files for one test and puts back what was there.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    // A soft limit above the hard one would be rejected. Asking for 1024 gives 1024 under a hard
    // limit of 4096, but 512 under one of 512.
    lowered.rlim_cur = std::min(soft, old_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit old_{};
};

struct Row {
  const char* command;
  std::string args;
  std::string answer_starts;
};

// Each row answers, successfully and within 2 s.
void expect_answering(Application& app, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    const auto start = Clock::now();
    auto answer = dispatch(app, row.command, row.args);
    // Ends this helper only, not the calling test: rows after the failed one are skipped, and the
    // caller still goes on to stop the silent server.
    ASSERT_EQ(answer.wait_for(2s), std::future_status::ready) << "no answer within 2 s";
    const Answer got = answer.get();
    EXPECT_TRUE(got.ok) << got.text;
    EXPECT_TRUE(got.text.starts_with(row.answer_starts)) << got.text;
    EXPECT_LT(Clock::now() - start, 2s);
  }
}

// The hung calls end with the network text once their server goes.
void expect_network_failures(testing::SilentServer& silent, std::vector<std::future<Answer>>& hung) {
  // Comes before the waits, since it is the server's going that ends the hung calls.
  silent.stop();
  for (auto& call : hung) {
    ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
    const Answer got = call.get();
    EXPECT_FALSE(got.ok);
    EXPECT_TRUE(got.text.starts_with("errore di rete: ")) << got.text;
  }
}

std::string lyrics_args(const std::string& id) {
  // Title, artist and duration match the record that SetUp gives the fake lyrics server; the id
  // alone varies.
  return R"({"trackId":")" + id + R"(","title":"T","artist":"A","durationSecs":185})";
}

// Runs a whole application against a temporary home and fake servers. The member order carries the
// setup: directory and servers first, then the environment variables that hold their addresses,
// then the application, which is thus built with the variables set and destroyed while they and
// the servers still exist.
class HungServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(music);
    testing::make_mp3(music / "uno.mp3", {});
    Settings settings;
    settings.music_folder = music.string();
    // The music folder and the settings file have to be in place before setup_app runs, so that
    // the application starts on them.
    ASSERT_TRUE(save_settings(home / "com.marnovik.app" / "settings.json", settings));
    lyrics.add({"T", "A", 185, R"({"id":1,"trackName":"T","artistName":"A","duration":185,"plainLyrics":"parole"})"});
    ASSERT_TRUE(app.setup_app(AppHandle(nullptr)));
  }

  testing::TempDir home;
  const std::filesystem::path music = home / "Musica";
  testing::FakeLrcLib lyrics;
  testing::FakeIdentityServer identity;
  const EnvVar data{"XDG_DATA_HOME", home.path().string()};
  const EnvVar hooks{"ORVALIN_TEST_HOOKS", "1"};
  const EnvVar lrclib{"ORVALIN_TEST_LRCLIB_URL", lyrics.api_root()};
  const EnvVar sign_in{"ORVALIN_TEST_IDENTITY_URL", identity.base_url()};
  Application app{Platform{nullptr, nullptr, nullptr, nullptr, std::make_shared<testing::ManualAudioHost>()}};
};

TEST_F(HungServer, TwoHundredHungCallsLeaveEveryOtherCommandAnswering) {
  // Stopped before the application goes, which waits for its tasks.
  testing::SilentServer silent;
  const EnvVar release("ORVALIN_TEST_RELEASE_URL", silent.base_url());

  constexpr std::size_t kHung = 200;
  std::vector<std::future<Answer>> hung;
  for (std::size_t i = 0; i < kHung; ++i) hung.push_back(dispatch(app, "check_update"));
  // Waits until all 200 connections are accepted, so the rows below are timed while the calls
  // really hang.
  ASSERT_TRUE(silent.wait_for_accepted(kHung)) << "only " << silent.accepted() << " calls reached the server";

  expect_answering(app, {
                            {"scan_library", "{}", R"([{"id":"uno.mp3")"},
                            {"player_play_tracks", R"({"trackIds":["uno.mp3"],"startIndex":0,"shuffle":false})", "null"},
                            {"get_lyrics", lyrics_args("t1"), R"({"plain":"parole")"},
                            {"sso_start", "{}", R"({"code":)"},
                        });
  expect_network_failures(silent, hung);
}

// Lookups that hang must not use up the process's descriptors: with the usual limit, saves, reads
// of the settings and other lookups still work beside three hundred of them.
TEST_F(HungServer, ThreeHundredHungLyricsLookupsLeaveFilesAndLookupsWorking) {
  const DescriptorLimit limit(1024);
  testing::SilentServer silent;
  constexpr std::size_t kHung = 300;
  std::vector<std::future<Answer>> hung;
  {
    // Sends just these lookups to the silent server. At the end of the block the variable points
    // to the fake lyrics server again, which the t1 lookup below needs. The wait has to stay
    // inside the block, or a lookup that read the address late would go to the fake.
    const EnvVar silent_lrclib("ORVALIN_TEST_LRCLIB_URL", silent.base_url() + "/api");
    for (std::size_t i = 0; i < kHung; ++i) hung.push_back(dispatch(app, "get_lyrics", lyrics_args("h" + std::to_string(i))));
    EXPECT_TRUE(silent.wait_for_accepted(kHung)) << "only " << silent.accepted() << " lookups reached the server";
  }
  // The first two rows belong together: the address saved by one is what the other must read back.
  expect_answering(app, {
                            {"set_server_url", R"({"url":"http://music.example"})", "null"},
                            {"get_server_url", "{}", R"("http://music.example")"},
                            {"scan_library", "{}", R"([{"id":"uno.mp3")"},
                            {"get_lyrics", lyrics_args("t1"), R"({"plain":"parole")"},
                        });
  expect_network_failures(silent, hung);
}

}  // namespace
}  // namespace orvalin
