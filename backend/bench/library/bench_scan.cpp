// The scan over a generated library (all new, all unchanged, 1 % changed) against a plain TagLib
// loop over the same files that reads the same tags, properties and first picture.
// ORVALIN_BENCH_SCAN_FILES overrides the number of files (5000), ORVALIN_BENCH_SCAN_ROUNDS the
// number of interleaved rounds at the end (15).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/xiphcomment.h>
#include <tbb/parallel_for.h>

#include "tagged_files.hpp"
#include "library/scan.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvalin;

// Generates one library of tagged MP3 and FLAC files in a temporary folder, then times
// scan_music_folder on it in several states of its cache and covers, beside loops that read the
// same files with TagLib alone. The benchmarks share that library and what the scans leave on
// disk, so each first brings the cache, the covers or the file times into the state it measures.
// The reporter keeps the time per iteration for the ratios main prints, and a last series of
// interleaved rounds measures the main ratios again.
std::size_t file_count() {
  const char* text = std::getenv("ORVALIN_BENCH_SCAN_FILES");
  // atol gives 0 for text that is no number, so an unset, unreadable, zero or negative value falls
  // back to 5000.
  const long n = text ? std::atol(text) : 0;
  return n > 0 ? static_cast<std::size_t>(n) : 5000;
}

// 80 % MP3, 20 % FLAC; ten tracks to an album, one cover per album.
struct Library {
  // Must stay ahead of music and paths: members are initialised in the order they are declared,
  // and both are built from it.
  fixture::TempDir dir;
  fs::path music = dir / "music";
  ScanPaths paths{dir / "data" / "scan_cache.json", dir / "data" / "covers"};
  std::vector<fs::path> files;

  Library() {
    const auto started = std::chrono::steady_clock::now();
    const std::size_t n = file_count();
    // A fixed seed, so that every run generates the same covers.
    std::mt19937 random(42);
    std::string cover;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t album = i / 10;
      // Tracks 0 to 9 carry one cover, tracks 10 to 19 the next: 30,004 bytes each, a JPEG's
      // opening bytes and then noise that differs from album to album.
      if (i % 10 == 0) {
        cover.assign("\xFF\xD8\xFF\xE0");
        for (int k = 0; k < 30000; ++k) cover.push_back(static_cast<char>(random()));
      }
      const bool flac = i % 5 == 4;
      // Five albums go to an artist: file 57 is "Artist 1/Album 5/8 Track 57.mp3", with 1965 as
      // its year.
      const auto path = music / ("Artist " + std::to_string(album / 5)) / ("Album " + std::to_string(album)) /
                        (std::to_string(i % 10 + 1) + " Track " + std::to_string(i) + (flac ? ".flac" : ".mp3"));
      // The values go in by position, so their order must follow the members of TagValues. The
      // year's key depends on the format, and read_plain looks for the same two keys.
      fixture::TagValues tag{flac ? fixture::TagKind::Xiph : fixture::TagKind::Id3v2,
                           "Track " + std::to_string(i),
                           "Artist " + std::to_string(album / 5),
                           "Album " + std::to_string(album),
                           "Genre",
                           {{flac ? "DATE" : "TDRC", std::to_string(1960 + album % 60)}},
                           {{"image/jpeg", cover}}};
      fixture::make_audio_file(path, {tag});
      files.push_back(path);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::fprintf(stderr, "generated %zu files in %.1f s\n", n, took.count());
  }

  // Leaves the covers in place, which is what separates an all-new scan from a first one. Removing
  // a file that is already gone is no error.
  void forget_cache() { fs::remove(paths.scan_cache); }
  void forget_covers() { fs::remove_all(paths.covers_dir); }
  // Settles the writes of the last run (and the removals of a preparation) before the next one
  // is timed, so that no run pays for the disk work of the one before it.
  void settle() const {
    // The folder is opened only to name its file system: syncfs flushes all of it, other programs'
    // writes included, so the wait can be long and callers keep it out of the timed part.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) ::syncfs(fd), ::close(fd);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

// What the plain loop keeps of a file, so the compiler cannot drop the reading.
struct Plain {
  std::string title, artist, album, genre, year;
  int length_ms = 0, sample_rate = 0;
  TagLib::ByteVector picture;
};

Plain read_plain(const fs::path& path) {
  Plain out;
  // Takes the base class, so both formats share the four common fields; year and picture are
  // stored differently in each and are read in the branches below.
  auto take_tag = [&](TagLib::Tag& tag) {
    out.title = tag.title().to8Bit(true);
    out.artist = tag.artist().to8Bit(true);
    out.album = tag.album().to8Bit(true);
    out.genre = tag.genre().to8Bit(true);
  };
  // Anything but .flac is opened as MPEG, which is enough for the two kinds the library generates.
  if (path.extension() == ".flac") {
    TagLib::FLAC::File file(path.c_str());
    if (auto* p = file.audioProperties()) out.length_ms = p->lengthInMilliseconds(), out.sample_rate = p->sampleRate();
    if (auto* tag = file.xiphComment()) {
      take_tag(*tag);
      const auto& fields = tag->fieldListMap();
      if (auto it = fields.find("DATE"); it != fields.end()) out.year = it->second.front().to8Bit(true);
    }
    const auto pictures = file.pictureList();
    // TagLib's byte vectors share their data by reference count, so the picture outlives the file
    // object it came from.
    if (!pictures.isEmpty()) out.picture = pictures.front()->data();
  } else {
    TagLib::MPEG::File file(path.c_str());
    if (auto* p = file.audioProperties()) out.length_ms = p->lengthInMilliseconds(), out.sample_rate = p->sampleRate();
    if (auto* tag = file.ID3v2Tag()) {
      take_tag(*tag);
      if (const auto& f = tag->frameList("TDRC"); !f.isEmpty()) out.year = f.front()->toString().to8Bit(true);
      for (auto* frame : tag->frameList("APIC")) {
        // The list holds pointers to the base frame type, hence the cast. The loop stops at the
        // first picture, to match the FLAC branch.
        if (auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
          out.picture = apic->picture();
          break;
        }
      }
    }
  }
  return out;
}

void count_files(benchmark::State& state) {
  // The library multiplies this value by the iterations and divides by the time: 5000 files
  // scanned 10 times in 2 s show as 25,000 files/s.
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(library().files.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// Scans after `prepare`, which is not timed.
template <class Prepare>
void scan_after(benchmark::State& state, Prepare prepare) {
  auto& lib = library();
  for (auto _ : state) {
    // The clock stands still while the state is prepared, so deletions and flushes do not count as
    // scanning.
    state.PauseTiming();
    prepare(lib);
    state.ResumeTiming();
    benchmark::DoNotOptimize(scan_music_folder(lib.music, lib.paths));
  }
  count_files(state);
}

// Every file a miss, its cover already stored (a lost cache, a library copied over).
void BM_ScanAllNew(benchmark::State& state) {
  // Stores the covers before the timed loop, since a filter may have left out the benchmarks that
  // would have written them.
  scan_music_folder(library().music, library().paths);
  scan_after(state, [](Library& lib) { lib.forget_cache(); });
}

// The very first scan: every cover is written too, and flushed before it is renamed into place.
void BM_ScanFirstTime(benchmark::State& state) {
  scan_after(state, [](Library& lib) {
    lib.forget_cache();
    lib.forget_covers();
    lib.settle();
  });
}

void BM_ScanAllUnchanged(benchmark::State& state) {
  auto& lib = library();
  // Fills the cache outside the timed loop; otherwise the first iteration could be a scan of new
  // files.
  scan_music_folder(lib.music, lib.paths);
  for (auto _ : state) benchmark::DoNotOptimize(scan_music_folder(lib.music, lib.paths));
  count_files(state);
}

void BM_ScanOnePercentChanged(benchmark::State& state) {
  scan_music_folder(library().music, library().paths);
  long long stamp = 1700000000;
  scan_after(state, [&](Library& lib) {
    // Each pass sets a later time than the pass before; with a fixed one, only the first pass
    // would meet changed files.
    ++stamp;
    // For 5000 files this touches 50, the first track of every tenth album. All are MP3, because
    // only indexes with i % 5 == 4 are FLAC.
    for (std::size_t i = 0; i < lib.files.size(); i += 100) fixture::set_mtime(lib.files[i], stamp);
  });
}

void BM_PlainTagLibSequential(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    for (const auto& path : lib.files) benchmark::DoNotOptimize(read_plain(path));
  }
  count_files(state);
}

void BM_PlainTagLibParallel(benchmark::State& state) {
  auto& lib = library();
  // Sized beforehand, so each parallel task writes to its own slot and no lock is needed.
  std::vector<Plain> read(lib.files.size());
  for (auto _ : state) {
    tbb::parallel_for(std::size_t{0}, lib.files.size(), [&](std::size_t i) { read[i] = read_plain(lib.files[i]); });
    benchmark::DoNotOptimize(read.data());
  }
  count_files(state);
}

// Wall time is measured because CPU time, by default the main thread's alone, would miss work done
// on TBB's threads and waits for the disk.
BENCHMARK(BM_ScanAllNew)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanFirstTime)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanAllUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanOnePercentChanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTagLibSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTagLibParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the time per iteration of each benchmark for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Skips failed runs and the aggregates that repetitions add, such as the mean.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        // Keyed by the bare function name, since UseRealTime adds a suffix to the full one. A
        // total of 2.4 s over 12 iterations is kept as 0.2 s.
        seconds_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double seconds(const std::string& name) const {
    const auto it = seconds_.find(name);
    // Zero stands for a benchmark that did not run or failed; main tests for it before dividing.
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

double seconds_of(const std::function<void()>& run) {
  const auto started = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

struct Spread {
  double median, low, high;
};

// Sorts its own copy, so the caller's round order is kept. The values must not be empty; with an
// even count the upper of the two middle values is taken, the third of four.
Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

// The ratios the targets are about, from rounds in which the plain loop, the all-new scan and
// the first scan run one after the other: a change in the load of the machine then weighs on
// the three alike, where the separate benchmarks above meet it at different moments.
void print_interleaved_ratios(int rounds) {
  auto& lib = library();
  std::vector<Plain> plain(lib.files.size());
  std::vector<double> all_new_vs_plain, first_vs_all_new, plain_ms, all_new_ms, first_ms;
  for (int round = 0; round < rounds; ++round) {
    lib.settle();
    const double p = seconds_of([&] {
      tbb::parallel_for(std::size_t{0}, lib.files.size(), [&](std::size_t i) { plain[i] = read_plain(lib.files[i]); });
    });
    // Only the cache goes here. From the second round on, the covers are those written by the
    // first scan of the round before.
    lib.forget_cache();
    lib.settle();
    const double a = seconds_of([&] { benchmark::DoNotOptimize(scan_music_folder(lib.music, lib.paths)); });
    lib.forget_cache();
    lib.forget_covers();
    lib.settle();
    const double f = seconds_of([&] { benchmark::DoNotOptimize(scan_music_folder(lib.music, lib.paths)); });
    // Divided within the round: 220 ms over 200 ms gives 1.1, and so does a round at half the
    // speed with 440 over 400. The median is then taken over these ratios, not over the times.
    all_new_vs_plain.push_back(a / p);
    first_vs_all_new.push_back(f / a);
    plain_ms.push_back(p * 1000), all_new_ms.push_back(a * 1000), first_ms.push_back(f * 1000);
  }
  const auto show = [](const char* what, const Spread& s, const char* unit) {
    std::printf("  %-34s median %7.2f%s  (%.2f to %.2f)\n", what, s.median, unit, s.low, s.high);
  };
  std::printf("%d interleaved rounds:\n", rounds);
  show("parallel plain loop", spread_of(plain_ms), " ms");
  show("all new", spread_of(all_new_ms), " ms");
  show("first scan (every cover written)", spread_of(first_ms), " ms");
  show("all new / parallel plain loop", spread_of(all_new_vs_plain), "x");
  show("first scan / all new", spread_of(first_vs_all_new), "x");
  std::printf("targets: all new / plain at most 1.2x, first scan / all new at most 1.5x\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so a mistyped one ends the program here,
  // before the slow generation of files.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  library();  // generated before any timing starts
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // These names must match the benchmark functions; a wrong one reads as 0 and its line is
  // silently left out.
  const double all_new = reporter.seconds("BM_ScanAllNew");
  const double first_time = reporter.seconds("BM_ScanFirstTime");
  const double unchanged = reporter.seconds("BM_ScanAllUnchanged");
  const double changed = reporter.seconds("BM_ScanOnePercentChanged");
  const double sequential = reporter.seconds("BM_PlainTagLibSequential");
  const double parallel = reporter.seconds("BM_PlainTagLibParallel");
  const std::size_t n = library().files.size();
  if (all_new > 0 && parallel > 0) {
    std::printf("all new / parallel plain loop: %.2fx (target at most 1.2x)\n", all_new / parallel);
  }
  if (first_time > 0 && all_new > 0) {
    std::printf("first scan (every cover written) / all new: %.2fx (target at most 1.5x)\n", first_time / all_new);
  }
  if (sequential > 0 && parallel > 0) std::printf("sequential / parallel plain loop: %.2fx\n", sequential / parallel);
  if (unchanged > 0) {
    std::printf("all unchanged: %.1f ms for %zu files (target under 150 ms for 5000)\n", unchanged * 1000, n);
    if (all_new > 0) std::printf("all new / all unchanged: %.1fx\n", all_new / unchanged);
  }
  if (changed > 0 && unchanged > 0) std::printf("1 %% changed / all unchanged: %.2fx\n", changed / unchanged);
  const char* rounds = std::getenv("ORVALIN_BENCH_SCAN_ROUNDS");
  // Runs whatever filter was given, and falls back to 15 rounds unless the variable holds a
  // positive number, so spread_of has at least one value.
  print_interleaved_ratios(rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : 15);
  benchmark::Shutdown();
  return 0;
}
