// add_track_to_playlist on the device route, through the dispatcher, with a playlists.json of
// 1 000 playlists of 100 tracks (about 4 MB), against the floor: the same file read, parsed, one
// track appended, written indented and saved through the data-file writer, with nothing else.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "core/data_file.hpp"
#include "dispatch_call.hpp"
#include "model/json/json.hpp"
#include "model/records/playlist.hpp"
#include "paired_timing.hpp"
#include "temp_dir.hpp"

namespace {

using namespace orvalin;

struct Setup {
  testing::TempDir home;
  std::filesystem::path ours_file, floor_file;
  std::unique_ptr<Application> app;

  Setup() {
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);  // no settings file: the device source
    PlaylistsFile file;
    for (int p = 0; p < 1000; ++p) {
      Playlist pl{"pl_" + std::to_string(1700000000000 + p), "Playlist numero " + std::to_string(p),
                  "Una descrizione di media lunghezza", {}};
      for (int t = 0; t < 100; ++t) {
        pl.tracks.push_back("/home/utente/Musica/Artista " + std::to_string((p + t) % 300) + "/Album/" +
                            std::to_string(t) + " - Brano.mp3");
      }
      file.playlists.push_back(std::move(pl));
    }
    const std::string text = json::write_indented(file);
    ours_file = home / "com.marnovik.app" / "playlists.json";
    floor_file = home / "floor" / "playlists.json";
    if (!write_data_file(ours_file, text) || !write_data_file(floor_file, text)) std::abort();
    std::printf("playlists.json: %.1f MB\n", static_cast<double>(text.size()) / 1e6);
    app = std::make_unique<Application>(Platform{});
  }

  Answer call(const std::string& name, json::Value args) { return bench::dispatch_and_wait(*app, name, std::move(args)); }
};

Setup& setup() {
  static Setup s;
  return s;
}

bench::Ratio add_ratio;

void floor_change(const std::filesystem::path& path, const std::string& track_id) {
  auto bytes = read_file_bytes(path);
  if (!bytes) std::abort();
  auto file = json::read_text<PlaylistsFile>(*bytes);
  if (!file) std::abort();
  file->playlists[500].tracks.push_back(track_id);
  if (!write_data_file(path, json::write_indented(*file))) std::abort();
}

void BM_AddTrack(benchmark::State& state) {
  Setup& s = setup();
  std::vector<double> ours, floor;
  int n = 0;
  for (auto _ : state) {
    // A new id each time, so every call is a real change of the middle playlist.
    const std::string track_id = "nuovo-" + std::to_string(n++);
    auto args = json::parse_text(R"({"playlistId":"pl_1700000000500","trackId":")" + track_id + "\"}").value();
    const auto run_floor = [&] { floor.push_back(bench::seconds([&] { floor_change(s.floor_file, track_id); })); };
    const auto run_ours = [&] {
      ours.push_back(bench::seconds([&] {
        auto answer = s.call("add_track_to_playlist", std::move(args));
        if (!answer.ok) state.SkipWithError(answer.text.c_str());
      }));
    };
    // Taking turns at going first, so that neither pays for the other's writes still on their way to disk.
    if (n % 2) {
      run_floor();
      run_ours();
    } else {
      run_ours();
      run_floor();
    }
  }
  // Medians: a sync to disk now and then takes many times its usual time on a busy machine.
  using bench::median;
  const auto iterations = static_cast<double>(state.iterations());
  bench::report(state, add_ratio, median(ours) * iterations, median(floor) * iterations);
}

BENCHMARK(BM_AddTrack)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setup();
  benchmark::RunSpecifiedBenchmarks();
  if (add_ratio.floor > 0) {
    std::printf("add_track_to_playlist / read, parse and write of the same file: %.2fx (target 1.2x)\n",
                add_ratio.ours / add_ratio.floor);
  }
  benchmark::Shutdown();
  std::fflush(nullptr);
  std::_Exit(0);
}
