// The profile library load against its floor, timed in turns in the same run: load_library of a
// 10,000-track list against the same request read as the list alone (the difference is the
// settings read and the library map). The track transfer is measured end to end, against curl,
// by bench_library_cli.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "core/data_dirs.hpp"
#include "fake_music_server.hpp"
#include "library/library_loader.hpp"
#include "paired_timing.hpp"
#include "net/profile_session.hpp"
#include "server_track_list.hpp"
#include "temp_dir.hpp"

namespace {

using namespace orvalin;
constexpr int kTracks = 10'000;

struct Setup {
  testing::TempDir dir;
  testing::FakeMusicServer server;
  FolderDataDirs dirs{dir.path()};
  Runtime runtime;
  LibraryState library;

  Setup() {
    server.route("GET", "/api/library/tracks", testing::ScriptedReply::json(bench::server_track_list(kTracks)));
    // An older file's clear token: read as it stands, no key store needed.
    testing::write_file(dir / "settings.json", R"({"active_source":"profile","server_url":")" + server.base_url() +
                                                   R"(","auth_token":"tok"})");
  }
  ProfileSession session() const { return {server.base_url(), "tok"}; }
};

Setup& setup() {
  static Setup s;
  return s;
}

using bench::Ratio;
using bench::report;
using bench::seconds;
Ratio load_ratio;

// Runs the two in turns, each first every other round, so neither always follows the other;
// `after_ours` runs untimed.
template <class Ours, class Floor>
void in_turns(benchmark::State& state, double& ours, double& floor, Ours&& run_ours, Floor&& run_floor,
              const std::function<void()>& after_ours = [] {}) {
  bool ours_first = false;
  for (auto _ : state) {
    if (ours_first) ours += seconds(run_ours), after_ours();
    floor += seconds(run_floor);
    if (!ours_first) ours += seconds(run_ours), after_ours();
    ours_first = !ours_first;
  }
}

void BM_ProfileLoadAgainstListAlone(benchmark::State& state) {
  Setup& s = setup();
  double ours = 0, floor = 0;
  in_turns(
      state, ours, floor,
      [&] {
        auto loaded = load_library(s.dirs, s.runtime, s.library);
        if (!loaded || loaded->size() != kTracks) state.SkipWithError("the load failed");
        benchmark::DoNotOptimize(loaded);
      },
      [&] {
        auto list = s.session()
                        .call("GET", "/api/library/tracks", kLibraryListCall)
                        .max_required_on_402()
                        .record<TrackList>();
        if (!list || list->size() != kTracks) state.SkipWithError("the list did not read");
        benchmark::DoNotOptimize(list);
      });
  report(state, load_ratio, ours, floor);
}

BENCHMARK(BM_ProfileLoadAgainstListAlone)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setup();  // the list is made before any timing starts
  benchmark::RunSpecifiedBenchmarks();
  if (load_ratio.floor > 0) {
    std::printf("profile load of %d tracks / the list read alone: %.2fx\n", kTracks, load_ratio.ours / load_ratio.floor);
  }
  benchmark::Shutdown();
  return 0;
}
