// player_play_tracks with 10 000 ids on the device source (in order and shuffled) and
// player_get_snapshot of that queue, through the dispatcher, each against a plain copy of the
// same 10 000 TrackDto (the floor).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "dispatch_call.hpp"
#include "model/json/json.hpp"
#include "paired_timing.hpp"
#include "player/player_handle.hpp"
#include "stand_ins.hpp"
#include "library/library_state.hpp"
#include "temp_dir.hpp"

namespace {

using namespace orvalin;

constexpr int kTracks = 10'000;

using bench::queue_keeper;

struct Setup {
  testing::TempDir home;
  std::vector<TrackDto> tracks;
  std::unique_ptr<Application> app;
  std::shared_ptr<PlayerHandle> player;
  // The arguments are parsed once, ahead of the timing; `none` is the empty object for a command
  // called without arguments.
  json::Value plain, shuffled, none = json::parse_text("{}").value();

  Setup() {
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);  // no settings file: the device source
    app = std::make_unique<Application>(Platform{});
    player = std::make_shared<PlayerHandle>(AppHandle(nullptr), queue_keeper);
    // The dispatcher's commands and BM_Snapshot's wait must see the same player, so the handle is
    // both registered here and kept in `player`.
    app->states().manage(player);
    std::string ids;
    for (int i = 0; i < kTracks; ++i) {
      TrackDto t;
      // The running number makes each id unique: i = 5000 gives "Artista 50/Album 416/5000 -
      // Brano.mp3". Ids are pasted into JSON text below, so they must need no escaping.
      t.id = "Artista " + std::to_string(i / 100) + "/Album " + std::to_string(i / 12) + "/" + std::to_string(i) +
             " - Brano.mp3";
      t.title = "Brano numero " + std::to_string(i);
      t.artist = "Artista " + std::to_string(i / 100);
      t.album = "Album " + std::to_string(i / 12);
      t.genre = "Pop";
      t.cover = home.path().string() + "/covers/" + std::to_string(i / 12) + ".jpg";
      t.duration_secs = 180.5;
      t.format = "mp3";
      // Copied rather than moved, because t.id is still read on the next line.
      tracks.push_back(t);
      ids += (i ? ",\"" : "\"") + t.id + "\"";
    }
    // `tracks` is kept after this call, as copy_floor copies it in every iteration.
    app->states().get<LibraryState>()->fill(tracks, home.path() / "Musica");
    plain = json::parse_text(R"({"trackIds":[)" + ids + R"(],"startIndex":5000,"shuffle":false})").value();
    shuffled = json::parse_text(R"({"trackIds":[)" + ids + R"(],"startIndex":0,"shuffle":true})").value();
  }

  Answer call(const std::string& name, json::Value args) { return bench::dispatch_and_wait(*app, name, std::move(args)); }
};

// Built on the first call and shared by all rows. main makes that call before the benchmarks run,
// so no row pays for it.
Setup& setup() {
  static Setup s;
  return s;
}

using bench::Ratio;
using bench::report;
using bench::seconds;
// A floor of 0 marks a row that has not run, for instance one left out by a filter, and print
// skips it.
Ratio plain_ratio, shuffled_ratio, snapshot_ratio;

double copy_floor(Setup& s) {
  return seconds([&] {
    // The copy lives inside the timed function, so the floor includes freeing it as well as making
    // it.
    std::vector<TrackDto> copy = s.tracks;
    benchmark::DoNotOptimize(copy);
  });
}

void play_against_copy(benchmark::State& state, const json::Value& args, Ratio& ratio) {
  Setup& s = setup();
  double ours = 0, floor = 0;
  for (auto _ : state) {
    floor += copy_floor(s);
    // The call consumes its arguments, so each iteration needs a fresh copy. It is made outside
    // the timed part, since copying 10,000 ids would otherwise count as ours.
    json::Value copy = args;
    ours += seconds([&] {
      auto answer = s.call("player_play_tracks", std::move(copy));
      if (!answer.ok) state.SkipWithError(answer.text.c_str());
    });
  }
  // The ratio is that of the two totals over all iterations, not a mean of the single ratios.
  report(state, ratio, ours, floor);
}

void BM_PlayTracks(benchmark::State& state) { play_against_copy(state, setup().plain, plain_ratio); }
void BM_PlayTracksShuffled(benchmark::State& state) { play_against_copy(state, setup().shuffled, shuffled_ratio); }

void BM_Snapshot(benchmark::State& state) {
  Setup& s = setup();
  // An ok answer does not yet mean that the player's state shows the list. The wait that follows
  // lasts until the snapshot holds all 10,000 tracks, so that no iteration times a shorter queue.
  if (!s.call("player_play_tracks", s.plain).ok) state.SkipWithError("the list did not start");
  while (s.player->snapshot().queue.size() != static_cast<std::size_t>(kTracks)) std::this_thread::yield();
  double ours = 0, floor = 0;
  for (auto _ : state) {
    floor += copy_floor(s);
    ours += seconds([&] {
      auto answer = s.call("player_get_snapshot", s.none);
      benchmark::DoNotOptimize(answer);
    });
  }
  report(state, snapshot_ratio, ours, floor);
}

// With a fixed count the library does not search for one by running the row again and again, so
// each ratio comes from a single run of 50 paired rounds.
BENCHMARK(BM_PlayTracks)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_PlayTracksShuffled)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->Iterations(50);

// The target is only printed next to the figure; missing it does not change the exit code.
void print(const char* what, const Ratio& r, double target) {
  if (r.floor > 0) std::printf("%s / a copy of %d TrackDto: %.2fx (target %.0fx)\n", what, kTracks, r.ours / r.floor, target);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Comes after the flag check, so a mistyped flag ends the program before 10,000 tracks are
  // built.
  setup();
  benchmark::RunSpecifiedBenchmarks();
  print("player_play_tracks", plain_ratio, 5);
  print("player_play_tracks shuffled", shuffled_ratio, 5);
  print("player_get_snapshot", snapshot_ratio, 3);
  benchmark::Shutdown();
  // _Exit below need not flush the streams, so buffered results could be lost without this.
  std::fflush(nullptr);
  // The stand-in audio thread is detached, as the engine is.
  std::_Exit(0);
}
