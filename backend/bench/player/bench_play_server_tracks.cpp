// player_play_tracks of 30,000 server tracks, every one still to be downloaded, through the
// dispatcher, against the same call with 30 tracks: the time per track, which stays flat when
// queuing a download costs the same however long the queue is.
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "dispatch_call.hpp"
#include "fake_music_server.hpp"
#include "model/json/json.hpp"
#include "paired_timing.hpp"
#include "player/player_handle.hpp"
#include "stand_ins.hpp"
#include "library/library_state.hpp"
#include "temp_dir.hpp"

namespace {

using namespace orvalin;

constexpr int kLong = 30'000;
constexpr int kShort = 30;
constexpr int kRounds = 5;

json::Value play_args(int count) {
  std::string ids;
  for (int i = 0; i < count; ++i) ids += (i ? ",\"t" : "\"t") + std::to_string(i) + "\"";
  return json::parse_text(R"({"trackIds":[)" + ids + R"(],"startIndex":0,"shuffle":false})").value();
}

}  // namespace

int main() {
  testing::TempDir home;
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  testing::FakeMusicServer server;
  // The start track comes at once; every other one holds the download worker on its first job,
  // so that the queue only grows while the calls are timed.
  server.route("GET", "/api/library/stream/t0", testing::ScriptedReply::audio("ID3 start"));
  server.add_handler([](const testing::LoggedRequest&) {
    testing::ScriptedReply held = testing::ScriptedReply::audio("ID3");
    held.hold = true;
    return std::optional<testing::ScriptedReply>(held);
  });
  bench::sign_in_settings(home.path(), server.base_url());

  Application app(Platform{});
  app.states().manage(std::make_shared<PlayerHandle>(AppHandle(nullptr), bench::queue_keeper));
  std::vector<TrackDto> tracks;
  for (int i = 0; i < kLong; ++i) {
    TrackDto t;
    t.id = "t" + std::to_string(i);
    t.title = "Brano " + std::to_string(i);
    t.artist = "Artista " + std::to_string(i / 100);
    t.cover = "https://server/cover/" + std::to_string(i / 12) + ".jpg";
    t.duration_secs = 180;
    tracks.push_back(std::move(t));
  }
  app.states().get<LibraryState>()->fill(tracks, std::nullopt);

  const json::Value long_args = play_args(kLong), short_args = play_args(kShort);
  const auto play = [&](const json::Value& args) {
    return bench::seconds([&] {
      const Answer answer = bench::dispatch_and_wait(app, "player_play_tracks", args);
      if (!answer.ok) std::fprintf(stderr, "player_play_tracks failed: %s\n", answer.text.c_str());
    });
  };
  play(long_args);  // warm: the start file is there and the worker holds its first job
  std::vector<double> t_long, t_short;
  for (int round = 0; round < kRounds; ++round) {
    t_long.push_back(play(long_args) / kLong);
    // Repeated so that the short call's time is far above the clock's grain.
    double sum = 0;
    for (int i = 0; i < 20; ++i) sum += play(short_args);
    t_short.push_back(sum / 20 / kShort);
  }
  const double per_long = bench::median(t_long), per_short = bench::median(t_short);
  std::printf("player_play_tracks of server tracks, all to be downloaded (median of %d rounds):\n", kRounds);
  std::printf("  %d tracks  %8.2f us/track  (%.1f ms a call)\n", kLong, per_long * 1e6, per_long * kLong * 1e3);
  std::printf("  %d tracks     %8.2f us/track  (%.2f ms a call)\n", kShort, per_short * 1e6, per_short * kShort * 1e3);
  std::printf("per track, %d against %d: %.2fx (target at most 2x)\n", kLong, kShort, per_long / per_short);
  std::fflush(nullptr);
  // The download worker and the stand-in audio thread are detached, as in the program.
  std::_Exit(0);
}
