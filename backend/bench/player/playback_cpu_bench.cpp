// CPU time of playing an MP3 through the real engine into the sound server, against paplay of the
// same audio decoded to WAV and mpg123 -o pulse of the same MP3, all three playing at once.
// Usage: playback_cpu_bench <file.mp3> <file.wav> <seconds>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse/pulse_audio_host.hpp"
#include "player/player_handle.hpp"

extern char** environ;

namespace orvalin {
namespace {

using namespace std::chrono_literals;

// Nanoseconds on a CPU of each of this process's threads, by thread name (summed when shared).
std::map<std::string, double> thread_cpu_ns() {
  std::map<std::string, double> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm"), sched(task.path() / "schedstat");
    std::string name;
    double ns = 0;
    if (std::getline(comm, name) && (sched >> ns)) out[name] += ns;
  }
  return out;
}

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The child's user and system time in nanoseconds once it has ended.
double reap_cpu_ns(pid_t pid) {
  int status = 0;
  rusage usage{};
  if (pid <= 0 || wait4(pid, &status, 0, &usage) < 0) return -1;
  auto ns = [](const timeval& t) { return t.tv_sec * 1e9 + t.tv_usec * 1e3; };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// The floor of the engine's idle share: a thread that only wakes every 250 ms from a
// condition-variable wait, as the engine does when no command comes.
class WakeFloor {
 public:
  WakeFloor()
      : thread_([this] {
          pthread_setname_np(pthread_self(), kFloorThreadName);
          std::unique_lock lock(mutex_);
          while (!done_) wake_.wait_for(lock, 250ms);
        }) {}
  ~WakeFloor() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  static constexpr const char* kFloorThreadName = "wake-floor";

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

void line(const char* what, double ns, double wall_s) {
  std::printf("%-44s %9.1f ms CPU  %7.3f %% of a core\n", what, ns / 1e6, 100.0 * ns / 1e9 / wall_s);
}

int run(const std::string& mp3, const std::string& wav, double seconds) {
  auto host = make_pulse_audio_host();
  if (!host->default_config()) {
    std::fprintf(stderr, "no sound server answers\n");
    return 1;
  }
  static const FolderDataDirs no_data("/nonexistent/orvalin-bench");
  EngineEnvironment env;
  env.host = host;
  env.dirs = &no_data;
  PlayerHandle player(AppHandle(nullptr), make_engine(env));
  std::this_thread::sleep_for(200ms);  // the engine opens its output before the measure starts

  QueueItem item;
  item.id = "bench";
  item.title = "bench";
  item.path = mp3;
  WakeFloor floor;
  const auto before = thread_cpu_ns();
  const auto started = std::chrono::steady_clock::now();
  const pid_t paplay = spawn({"paplay", wav});
  const pid_t mpg123 = spawn({"mpg123", "-q", "-o", "pulse", mp3});
  if (!player.send(PlayTracks{{item}, 0, true})) return 1;
  const auto deadline = started + std::chrono::duration<double>(seconds + 10);
  bool loaded = false;
  // The engine's idle share is taken from the moment the track is loaded.
  std::map<std::string, double> at_load;
  auto loaded_at = started;
  for (;;) {
    const PlayerState s = player.snapshot();
    if (!loaded && s.loaded) {
      loaded = true;
      at_load = thread_cpu_ns();
      loaded_at = std::chrono::steady_clock::now();
    }
    if (loaded && (s.position_secs >= seconds - 0.3 || s.status == PlaybackStatus::Stopped)) break;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(100ms);
  }
  const auto after = thread_cpu_ns();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double paplay_ns = reap_cpu_ns(paplay);
  const double mpg123_ns = reap_cpu_ns(mpg123);
  const double idle_wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded_at).count();
  auto used = [&](const std::map<std::string, double>& from, const char* name) {
    const auto a = after.find(name), b = from.find(name);
    return (a == after.end() ? 0.0 : a->second) - (b == from.end() ? 0.0 : b->second);
  };
  const double engine_ns = used(at_load, kAudioThreadName);
  const double output_ns = used(before, kOutputThreadName);
  const double floor_ns = used(at_load, WakeFloor::kFloorThreadName);
  std::printf("played %.1f s of %s\n", wall, mp3.c_str());
  line("marnovik-audio (engine loop, after the load)", engine_ns, idle_wall);
  line("wake-floor (250 ms waits, nothing else)", floor_ns, idle_wall);
  line("marnovik-output (decode+adjust+resample)", output_ns, wall);
  line("mpg123 -o pulse (whole process)", mpg123_ns, wall);
  line("paplay of the decoded WAV (whole process)", paplay_ns, wall);
  std::printf("ratio engine thread / one core:            %.4f %% (target < 0.05 %%)\n", 100.0 * engine_ns / 1e9 / idle_wall);
  std::printf("ratio engine thread / wake floor:           %.2f\n", engine_ns / floor_ns);
  std::printf("ratio output thread / one core:            %.3f %% (target < 2 %%)\n", 100.0 * output_ns / 1e9 / wall);
  std::printf("ratio output thread / mpg123 -o pulse:     %.2f (target <= 1.5)\n", output_ns / mpg123_ns);
  std::printf("ratio output thread / paplay:              %.2f\n", output_ns / paplay_ns);
  return 0;
}

}  // namespace
}  // namespace orvalin

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <file.mp3> <file.wav> <seconds>\n", argv[0]);
    return 2;
  }
  return orvalin::run(argv[1], argv[2], std::stod(argv[3]));
}
