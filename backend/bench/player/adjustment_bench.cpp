// The adjustment chain in ns per stereo frame, and the shelves against sox's bass and treble
// effects on the same samples (wall time per second of audio, and the ratio).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "player/adjustment_source.hpp"
#include "player/audio_adjustments.hpp"
#include "sample_sources.hpp"

namespace orvalin {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kSeconds = 10;

// Interleaved left and right samples, 2 * 44,100 * 10 = 882,000 floats. They are made once, on the
// first call, so every row and sox work on the same signal.
const std::vector<float>& samples() {
  static const auto buffer = testing_audio::noise(2 * kRate * kSeconds, 0.3f, 5);
  return buffer;
}

// Replays the shared buffer without copying it.
class BufferSource final : public SampleSource {
 public:
  // Gives one sample per call, not one frame, and ends the stream with nullopt.
  std::optional<float> next() override {
    if (cursor_ >= samples().size()) return std::nullopt;
    return samples()[cursor_++];
  }
  std::uint16_t channels() const override { return 2; }
  std::uint32_t sample_rate() const override { return kRate; }
  SeekResult try_seek(double) override { return {}; }

 private:
  std::size_t cursor_ = 0;
};

// Both stay 0 until their rows have run, and main prints the comparison only when both are above
// 0.
double ours_secs_per_audio_second = 0;
double sox_secs_per_audio_second = 0;

void adjustment_chain(benchmark::State& state, Regolazioni settings, bool record) {
  // The settings are published for the whole process and outlast this row, so each row publishes
  // its own before it builds a source.
  publish_audio_adjustments(settings);
  double elapsed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // A new source for each iteration starts again at the first sample; a used one would be at its
    // end.
    AdjustmentSource source(std::make_unique<BufferSource>());
    float sum = 0;
    while (auto s = source.next()) sum += *s;
    // The sum is handed over so that the compiler can't drop the loop as unused work.
    benchmark::DoNotOptimize(sum);
    elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The counter divides the time of one iteration by these 441,000 frames: 30.87 ms an iteration
  // gives 70 ns a frame.
  const double frames = double(kRate * kSeconds);
  // Shown as seconds per stereo frame with an SI prefix ("70n" is 70 ns).
  state.counters["per_frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // The library may call this function several times with growing iteration counts; the last
  // call's figure is the one that stays.
  if (record) ours_secs_per_audio_second = elapsed / double(state.iterations()) / kSeconds;
}

// As the output runs it: in place, over frames the stream thread has copied out, a step at a time.
void adjustment_in_place(benchmark::State& state, Regolazioni settings) {
  publish_audio_adjustments(settings);
  std::vector<float> frames(samples().size());
  for (auto _ : state) {
    // The chain overwrites the buffer, so each iteration needs the original samples again, or it
    // would adjust its own output. The copy is part of the measured time.
    std::copy(samples().begin(), samples().end(), frames.begin());
    AdjustmentSource adjust(std::make_unique<BufferSource>());
    constexpr std::size_t kStep = 2 * kRefreshFrames;
    for (std::size_t at = 0; at < frames.size(); at += kStep) {
      // The last step takes only what is left. Both the step and the buffer hold an even number of
      // samples, so a stereo frame is never split.
      adjust.process_in_place(frames.data() + at, std::min(kStep, frames.size() - at));
    }
    benchmark::DoNotOptimize(frames.data());
  }
  state.counters["per_frame"] = benchmark::Counter(double(kRate * kSeconds),
                                                   benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void sox_shelves(benchmark::State& state) {
  if (std::system("sox --version >/dev/null 2>&1") != 0) {
    // Returning here leaves the sox figure at 0, and main then prints no ratio.
    state.SkipWithError("sox is not installed");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("orv-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto in = dir / "in.f32";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before sox
  // opens the file.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples().data()), std::streamsize(samples().size() * sizeof(float)));
  // Raw samples have no header, so the command has to state their format. The 44100 and the 2
  // channels are written out here and must change together with kRate and samples(). -D turns
  // dither off.
  const std::string command = "sox -D -V1 -t raw -e floating-point -b 32 -c 2 -r 44100 '" + in.string() +
                              "' -t raw -e floating-point -b 32 '" + (dir / "out.f32").string() +
                              "' bass 6 90 0.7s treble 3.5 9000 0.8s";
  double elapsed = 0;
  for (auto _ : state) {
    // The time covers the whole command: the shell, the start of sox, and reading and writing the
    // files.
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sox failed");
      // Leaving the loop rather than the function lets the folder be removed below.
      break;
    }
    elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::filesystem::remove_all(dir);
  if (state.iterations() > 0) sox_secs_per_audio_second = elapsed / double(state.iterations()) / kSeconds;
}

BENCHMARK_CAPTURE(adjustment_chain, factory, Regolazioni{35, 0, 25, true}, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(adjustment_chain, neutral, Regolazioni{0, 0, 0, false}, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(adjustment_chain, maximum, Regolazioni{100, 100, 100, true}, false)->Unit(benchmark::kMillisecond);
// The only row that records its time for the comparison with sox.
BENCHMARK_CAPTURE(adjustment_chain, shelves_only, Regolazioni{0, 100, 100, false}, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(adjustment_in_place, factory, Regolazioni{35, 0, 25, true})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(adjustment_in_place, maximum, Regolazioni{100, 100, 100, true})->Unit(benchmark::kMillisecond);
// The work happens in a child process, whose CPU time is not counted in this one, so the row has
// to go by wall time.
BENCHMARK(sox_shelves)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvalin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using orvalin::ours_secs_per_audio_second;
  using orvalin::sox_secs_per_audio_second;
  if (ours_secs_per_audio_second > 0 && sox_secs_per_audio_second > 0) {
    // A ratio below 1 means that our chain took less time than the sox command.
    std::printf("shelves per second of stereo audio at 44.1 kHz: ours %.3f ms, sox %.3f ms, ratio ours/sox %.3f\n",
                ours_secs_per_audio_second * 1e3, sox_secs_per_audio_second * 1e3,
                ours_secs_per_audio_second / sox_secs_per_audio_second);
  }
  return 0;
}
