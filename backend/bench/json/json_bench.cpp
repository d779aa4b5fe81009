// Reading and writing a large server track list and scan cache, against nlohmann-json's DOM
// parse and dump of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "model/json/json.hpp"
#include "model/records/scan_cache.hpp"
#include "model/records/track.hpp"

namespace {

using namespace orvalin;

// Builds one synthetic list of 20,000 tracks and a scan cache holding the same tracks, then times
// how fast the program's own JSON code and nlohmann-json read and write them. The records and
// their texts are static and made once on first use, so both sides work from the same data. Each
// benchmark reports the bytes it handled; the reporter keeps the resulting rates by benchmark name
// and, after the last run, prints the two sides' ratio for each operation.
constexpr int kTracks = 20'000;

TrackDto make_track(int i, std::mt19937& rng) {
  TrackDto t;
  // The running number makes every id distinct: track 20 becomes "Artista 20/Album 20/7 Brano
  // numero 20.mp3", its 7 being 20 % 14 + 1.
  t.id = "Artista " + std::to_string(i % 300) + "/Album " + std::to_string(i % 1500) + "/" +
         std::to_string(i % 14 + 1) + " Brano numero " + std::to_string(i) + ".mp3";
  t.title = "Brano numero " + std::to_string(i) + (i % 7 == 0 ? " (versione \xc3\xa8strema)" : "");
  t.artist = "Artista " + std::to_string(i % 300);
  t.album = "Album " + std::to_string(i % 1500);
  t.genre = i % 3 ? "Rock" : "Musica d'autore";
  // Every fifth track has no year and every tenth no cover, so the lists hold absent optional
  // fields as well as set ones.
  if (i % 5) t.year = 1960 + static_cast<std::uint32_t>(i % 60);
  t.duration_secs = std::uniform_real_distribution<double>(90, 420)(rng);
  if (i % 10) t.cover = "/home/utente/.local/share/com.marnovik.app/covers/" + std::to_string(rng()) + ".jpg";
  t.added_at = 1700000000 + static_cast<std::uint64_t>(i) * 37;
  t.sample_rate = i % 4 ? 44100 : 48000;
  t.format = i % 5 ? "mp3" : "flac";
  return t;
}

const TrackList& tracks() {
  static const TrackList list = [] {
    // The fixed seed gives the same durations and cover names on every run; adding or moving a
    // draw in make_track changes all the values after it.
    std::mt19937 rng(7);
    TrackList l;
    for (int i = 0; i < kTracks; ++i) l.push_back(make_track(i, rng));
    return l;
  }();
  return list;
}

const std::string& track_list_text() {
  static const std::string text = json::write_compact(tracks());
  return text;
}

const ScanCache& cache() {
  static const ScanCache c = [] {
    ScanCache s;
    for (const auto& t : tracks()) {
      TrackDto stored = t;
      stored.added_at = 0;
      // The track's time moves from the record into the entry, and the second number is derived
      // from it: track 100 was added at 1700003700, which gives 4,003,700.
      s.entries[t.id] = CacheEntry{t.added_at, 4'000'000 + t.added_at % 5'000'000, stored};
    }
    return s;
  }();
  return c;
}

const std::string& cache_text() {
  static const std::string text = json::write_indented(cache());
  return text;
}

void BM_ReadTrackList_Ours(benchmark::State& state) {
  for (auto _ : state) {
    auto r = json::read_bytes<TrackList>(track_list_text());
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  // The byte count becomes the bytes_per_second counter that RatioReporter looks for; without it
  // the operation is missing from the final table.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * track_list_text().size()));
}

void BM_ReadTrackList_Nlohmann(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(track_list_text()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * track_list_text().size()));
}

void BM_WriteTrackList_Ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::write_compact(tracks()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * track_list_text().size()));
}

void BM_WriteTrackList_Nlohmann(benchmark::State& state) {
  // Parsed before the loop, so that only the dump is timed.
  const auto dom = nlohmann::json::parse(track_list_text());
  for (auto _ : state) benchmark::DoNotOptimize(dom.dump());
  // Counted with the size of our text, not of the dump, so the two writers are credited with equal
  // bytes and their ratio is purely one of time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * track_list_text().size()));
}

void BM_ReadScanCache_Ours(benchmark::State& state) {
  for (auto _ : state) {
    auto r = json::read_text<ScanCache>(cache_text());
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cache_text().size()));
}

void BM_ReadScanCache_Nlohmann(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(cache_text()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cache_text().size()));
}

void BM_WriteScanCache_Ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::write_indented(cache()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cache_text().size()));
}

void BM_WriteScanCache_Nlohmann(benchmark::State& state) {
  const auto dom = nlohmann::json::parse(cache_text());
  for (auto _ : state) benchmark::DoNotOptimize(dom.dump(2));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cache_text().size()));
}

// The table at the end finds its rates by these function names, so a renamed benchmark drops out
// of it without an error.
BENCHMARK(BM_ReadTrackList_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTrackList_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTrackList_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTrackList_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadScanCache_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadScanCache_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteScanCache_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteScanCache_Nlohmann)->Unit(benchmark::kMillisecond);

// Collects each run's throughput so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      // Under repetitions the last one's rate replaces those before it.
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nthroughput against nlohmann-json (same bytes, same run):\n");
    for (const char* op : {"ReadTrackList", "WriteTrackList", "ReadScanCache", "WriteScanCache"}) {
      // A benchmark left out by a filter has no rate; the lookup then yields 0 and the test below
      // skips the pair, which also avoids dividing by zero.
      const double ours = rates_["BM_" + std::string(op) + "_Ours"];
      const double peer = rates_["BM_" + std::string(op) + "_Nlohmann"];
      if (ours > 0 && peer > 0) {
        std::printf("  %-15s ours %7.1f MB/s  nlohmann %7.1f MB/s  ratio %.2fx\n", op, ours / 1e6, peer / 1e6,
                    ours / peer);
      }
    }
    std::printf("  (track list %.1f MB, scan cache %.1f MB, %d tracks)\n", track_list_text().size() / 1e6,
                cache_text().size() / 1e6, kTracks);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
