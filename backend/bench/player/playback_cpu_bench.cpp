// The real engine playing into the sound server, each figure against its peer in the same run:
// - CPU playing a 48 kHz MP3 against mpg123 -o pulse of it, both at once; then a 44.1 kHz FLAC
//   against flac -d -c | pacat of it;
// - CPU paused (the stream corked) against a process that only sleeps, and the engine loop
//   against a thread that only wakes every 250 ms;
// - the time from Play, after a corked pause, to the first sample at the sink, against paplay of
//   the same audio from its start; both read off one recording of the sink's monitor, whose own
//   lag comes off both alike.
// - holes in the sound while every core runs a busy loop: ours against pacat of the same audio
//   with the server's default buffering, at once, each into a null sink of its own;
// - a change of spazialita and of the volume to the sound, median of 5 each;
// - over a queue of short tracks, each beginning with 50 ms of silence, the time from a track's
//   first sample at the sink to the state-changed event naming it;
// - on the test sound server's rewinding null sink, then on its default one: the server's rewinds
//   for a stream that ran dry, per minute, and the server's and our CPU, against flac -d -c |
//   pacat of the same file alone on the same sink;
// - tracks of 0.2 s in a row: the time from the first sound of the list to the last at the sink,
//   against the sum of their lengths.
// Usage: playback_cpu_bench <file.mp3> <file.flac> <file.wav> <side.flac> <seconds> <loaded.flac>
//        <loaded.wav> <change folder> <short folder>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/playback_sink.hpp"
#include "core/event_sink.hpp"
#include "model/json/json.hpp"
#include "player/audio_adjustments.hpp"
#include "shell/services/pulse_audio_host.hpp"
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

// What the thread called `name` used between two readings.
double used_between(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                    const char* name) {
  const auto a = after.find(name), b = before.find(name);
  return (a == after.end() ? 0.0 : a->second) - (b == before.end() ? 0.0 : b->second);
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
  std::printf("%-48s %9.1f ms CPU  %7.3f %% of a core\n", what, ns / 1e6, 100.0 * ns / 1e9 / wall_s);
}

// The engine's own threads: the command loop, the feeder and the sound server's stream thread.
double player_cpu_ns(const std::map<std::string, double>& cpu) {
  double ns = 0;
  for (const char* name : {kAudioThreadName, kFeederThreadName, kOutputThreadName}) {
    if (auto it = cpu.find(name); it != cpu.end()) ns += it->second;
  }
  return ns;
}

void send(PlayerHandle& player, PlayerCommand command) {
  if (!player.send(std::move(command))) std::fprintf(stderr, "the engine is gone\n");
}

QueueItem item_of(const std::string& path) {
  QueueItem item;
  item.id = path;
  item.title = path;
  item.path = path;
  return item;
}

bool wait_until(PlayerHandle& player, double position, double limit_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_s);
  bool seen = false;  // the track loaded: a stop from here on is its end
  while (std::chrono::steady_clock::now() < deadline) {
    const PlayerState s = player.snapshot();
    if (s.loaded && s.position_secs >= position) return true;
    if (seen && s.status == PlaybackStatus::Stopped) return false;
    seen = seen || s.loaded;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Our CPU while one file plays against the peer playing the same file at the same time.
void playing(PlayerHandle& player, const std::string& file, std::vector<std::string> peer, const char* peer_name,
             double seconds) {
  const auto before = thread_cpu_ns();
  const auto started = std::chrono::steady_clock::now();
  const pid_t peer_pid = spawn(std::move(peer));
  send(player, PlayTracks{{item_of(file)}, 0, true});
  wait_until(player, seconds - 0.3, seconds + 10);
  const auto after = thread_cpu_ns();
  const double ours = player_cpu_ns(after) - player_cpu_ns(before);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double theirs = reap_cpu_ns(peer_pid);
  send(player, PlayTracks{{}, 0, true});
  std::printf("-- playing %s for %.1f s\n", file.c_str(), wall);
  line("marnovik (engine, feeder and stream threads)", ours, wall);
  for (const char* name : {kFeederThreadName, kOutputThreadName, kAudioThreadName}) {
    line((std::string("  of which ") + name).c_str(), used_between(before, after, name), wall);
  }
  line(peer_name, theirs, wall);
  std::printf("ratio ours / %s: %.2f (target <= 1.0)\n", peer_name, ours / theirs);
}

void paused(PlayerHandle& player, const std::string& file, double seconds) {
  send(player, PlayTracks{{item_of(file)}, 0, true});
  wait_until(player, 0.5, 10);
  send(player, Pause{});
  std::this_thread::sleep_for(500ms);  // the cork settles
  WakeFloor floor;
  const auto before = thread_cpu_ns();
  const auto started = std::chrono::steady_clock::now();
  const pid_t sleeper = spawn({"sleep", std::to_string(seconds)});
  const double sleeper_ns = reap_cpu_ns(sleeper);
  const auto after = thread_cpu_ns();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto used = [&](const char* name) { return used_between(before, after, name); };
  const double ours = player_cpu_ns(after) - player_cpu_ns(before);
  std::printf("-- paused for %.1f s\n", wall);
  line("marnovik (engine, feeder and stream threads)", ours, wall);
  line("  of which marnovik-output", used(kOutputThreadName), wall);
  line("  of which marnovik-audio (250 ms loop)", used(kAudioThreadName), wall);
  line("wake-floor (250 ms waits, nothing else)", used(WakeFloor::kFloorThreadName), wall);
  line("sleep (whole process)", sleeper_ns, wall);
  std::printf("added over the sleeping process: %.4f %% of a core (target <= 0.05 %%)\n",
              100.0 * (ours - sleeper_ns) / 1e9 / wall);
  std::printf("ratio engine loop / wake floor: %.2f\n", used(kAudioThreadName) / used(WakeFloor::kFloorThreadName));
  send(player, PlayTracks{{}, 0, true});
}

// parec of the default sink's monitor into a file; the file's length is the recording's clock.
class MonitorRecording {
 public:
  explicit MonitorRecording(const std::string& monitor, std::string file) : file_(std::move(file)) {
    pid_ = spawn({"parec", "--device=" + monitor, "--format=float32le", "--rate=44100", "--channels=2", "--raw",
                  "--latency-msec=5", file_});
  }
  ~MonitorRecording() {
    kill(pid_, SIGTERM);
    reap_cpu_ns(pid_);
  }
  std::size_t frames_so_far() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_, ec);
    return ec ? 0 : size / 8;
  }
  // Seconds from frame `from` to the first sound after it, or a negative value when none came.
  double sound_after(std::size_t from) const {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from * 8));
    float frame[2];
    for (std::size_t f = from; in.read(reinterpret_cast<char*>(frame), sizeof frame); ++f) {
      if (std::fabs(frame[0]) > 0.01f || std::fabs(frame[1]) > 0.01f) return static_cast<double>(f - from) / 44100.0;
    }
    return -1.0;
  }

 private:
  std::string file_;
  pid_t pid_ = -1;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1.0 : v[v.size() / 2];
}

void first_sample(PlayerHandle& player, AudioHost& host, const std::string& flac, const std::string& wav) {
  const std::string file = (std::filesystem::temp_directory_path() / "orvalin-first-sample.raw").string();
  MonitorRecording rec(*host.default_device_name() + ".monitor", file);
  std::this_thread::sleep_for(500ms);
  std::vector<double> ours, theirs;
  for (int round = 0; round < 5; ++round) {
    send(player, PlayTracks{{item_of(flac)}, 0, false});  // loaded paused: the stream corks
    std::this_thread::sleep_for(800ms);
    std::size_t at = rec.frames_so_far();
    send(player, Play{});
    std::this_thread::sleep_for(600ms);
    ours.push_back(rec.sound_after(at));
    send(player, PlayTracks{{}, 0, true});
    std::this_thread::sleep_for(600ms);
    at = rec.frames_so_far();
    const pid_t paplay = spawn({"paplay", wav});
    std::this_thread::sleep_for(600ms);
    theirs.push_back(rec.sound_after(at));
    kill(paplay, SIGTERM);
    reap_cpu_ns(paplay);
    std::this_thread::sleep_for(300ms);
  }
  std::filesystem::remove(file);
  std::printf("-- play to the first sample at the sink, median of %zu\n", ours.size());
  std::printf("%-48s %7.1f ms\n", "marnovik: Play after a corked pause", 1000 * median(ours));
  std::printf("%-48s %7.1f ms\n", "paplay of the same audio, from its start", 1000 * median(theirs));
  std::printf("ratio ours / paplay: %.2f (target <= 1.2)\n", median(ours) / median(theirs));
}

// The whole recording, left channel.
std::vector<float> left_of(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<float> left;
  float frame[2];
  while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) left.push_back(frame[0]);
  return left;
}

// Stretches of 2 ms or more of silence between the first and the last sound, and the longest.
std::pair<int, double> holes_in(const std::vector<float>& left) {
  std::size_t first = 0, last = left.size();
  while (first < last && std::fabs(left[first]) < 1e-3f) ++first;
  while (last > first && std::fabs(left[last - 1]) < 1e-3f) --last;
  int holes = 0;
  std::size_t run = 0, longest = 0;
  for (std::size_t i = first; i < last; ++i) {
    run = std::fabs(left[i]) < 1e-4f ? run + 1 : 0;
    if (run == 88) ++holes;
    longest = std::max(longest, run);
  }
  return {holes, longest >= 88 ? longest / 44.1 : 0.0};
}

// Each state-changed event's current track, with what `stamp` read when it came.
class StampedEvents final : public EventSink {
 public:
  struct Told {
    std::string track;
    std::size_t stamp;
  };
  void emit(std::string_view event, std::string payload_json) noexcept override {
    if (event != "player://state-changed") return;
    try {
      std::lock_guard lock(mutex_);
      if (!stamp_) return;
      const std::size_t stamp = stamp_();
      auto v = json::parse_text(payload_json);
      const json::Value* current = v ? v->find("currentTrack") : nullptr;
      told_.push_back({current && current->is_object() ? current->find("id")->as_string() : "", stamp});
    } catch (...) {
      // A lost reading shows as a track never told.
    }
  }
  void start(std::function<std::size_t()> stamp) {
    std::lock_guard lock(mutex_);
    stamp_ = std::move(stamp);
    told_.clear();
  }
  std::vector<Told> stop() {
    std::lock_guard lock(mutex_);
    stamp_ = nullptr;
    return std::exchange(told_, {});
  }

 private:
  std::mutex mutex_;
  std::function<std::size_t()> stamp_;
  std::vector<Told> told_;
};

// Each track begins with 50 ms of silence after the tone that ends the one before: its first
// sample at the sink is where that silence starts.
void announcement_lag(PlayerHandle& player, AudioHost& host, StampedEvents& events,
                      const std::vector<std::string>& tracks) {
  const std::string file = (std::filesystem::temp_directory_path() / "orvalin-announcement.raw").string();
  std::vector<StampedEvents::Told> told;
  std::size_t started = 0;
  {
    MonitorRecording rec(*host.default_device_name() + ".monitor", file);
    std::this_thread::sleep_for(500ms);
    publish_audio_adjustments(Regolazioni{0, 0, 0, false});
    std::vector<QueueItem> queue;
    for (const std::string& t : tracks) queue.push_back(item_of(t));
    started = rec.frames_so_far();
    events.start([&rec] { return rec.frames_so_far(); });
    send(player, PlayTracks{queue, 0, true});
    // The queue plays to its end: its last track's end is heard.
    const std::string last = tracks.back();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20 + 5 * tracks.size());
    bool reached = false;
    while (std::chrono::steady_clock::now() < deadline) {
      const PlayerState s = player.snapshot();
      reached = reached || (s.current_track && s.current_track->id == last);
      if (reached && s.status == PlaybackStatus::Stopped) break;
      std::this_thread::sleep_for(100ms);
    }
    told = events.stop();
  }
  const auto left = left_of(file);
  std::filesystem::remove(file);
  // The starts: silences of 40 ms or more after sound, from where the recording began.
  std::vector<std::size_t> starts;
  bool sound = false;
  std::size_t quiet = 0;
  for (std::size_t i = started; i < left.size(); ++i) {
    if (std::fabs(left[i]) > 1e-3f) {
      if (!sound && starts.empty()) starts.push_back(i >= 2205 ? i - 2205 : 0);  // the first track's
      sound = true;
      quiet = 0;
    } else if (sound && ++quiet == 1764) {
      starts.push_back(i + 1 - quiet);
      sound = false;
    }
  }
  std::vector<double> lags;
  for (std::size_t k = 1; k < tracks.size() && k < starts.size(); ++k) {
    const auto it = std::find_if(told.begin(), told.end(), [&](const StampedEvents::Told& t) { return t.track == tracks[k]; });
    if (it != told.end()) lags.push_back((static_cast<double>(it->stamp) - static_cast<double>(starts[k])) / 44100.0);
  }
  std::printf("-- announcement lag over %zu track changes: first sample at the sink to its state-changed event\n",
              lags.size());
  if (lags.size() + 1 != tracks.size()) std::printf("(only %zu of %zu changes found)\n", lags.size(), tracks.size() - 1);
  double worst = 0.0;
  for (double l : lags) worst = std::fabs(l) > std::fabs(worst) ? l : worst;
  std::printf("%-48s %+7.1f ms\n", "median (the recording's own lag comes off it)", 1000 * median(lags));
  std::printf("%-48s %+7.1f ms (target within +-50)\n", "worst", 1000 * worst);
}

void holes_under_load(PlayerHandle& player, AudioHost& host, const std::string& flac, const std::string& wav,
                      double seconds) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  const std::string ours_file = dir + "/orvalin-holes-ours.raw", peer_file = dir + "/orvalin-holes-peer.raw";
  const std::string module = dir + "/orvalin-holes-module";
  if (std::system(("pactl load-module module-null-sink sink_name=orvalin_peer norewinds=1 > " + module).c_str()) != 0) {
    std::printf("-- holes under load: no second sink\n");
    return;
  }
  std::vector<pid_t> busy;
  {
    MonitorRecording ours(*host.default_device_name() + ".monitor", ours_file);
    MonitorRecording peer("orvalin_peer.monitor", peer_file);
    std::this_thread::sleep_for(500ms);
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      busy.push_back(spawn({"sh", "-c", "while :; do :; done"}));
    }
    const pid_t pacat = spawn({"pacat", "--device=orvalin_peer", wav});
    send(player, PlayTracks{{item_of(flac)}, 0, true});
    wait_until(player, seconds - 0.5, seconds + 10);
    kill(pacat, SIGTERM);
    reap_cpu_ns(pacat);
    for (const pid_t pid : busy) {
      kill(pid, SIGKILL);
      reap_cpu_ns(pid);
    }
    send(player, PlayTracks{{}, 0, true});
    std::this_thread::sleep_for(300ms);
  }
  const auto [ours_holes, ours_longest] = holes_in(left_of(ours_file));
  const auto [peer_holes, peer_longest] = holes_in(left_of(peer_file));
  std::filesystem::remove(ours_file);
  std::filesystem::remove(peer_file);
  if (std::system(("pactl unload-module $(cat " + module + ")").c_str()) != 0) std::fprintf(stderr, "the sink stays\n");
  std::filesystem::remove(module);
  std::printf("-- holes (2 ms or more of silence) in %.0f s of playing, every core busy\n", seconds);
  std::printf("%-48s %4d holes, longest %6.1f ms\n", "marnovik", ours_holes, ours_longest);
  std::printf("%-48s %4d holes, longest %6.1f ms\n", "pacat, the server's default buffering", peer_holes, peer_longest);
  std::printf("holes ours - pacat: %d (target 0 and no more than pacat)\n", ours_holes - peer_holes);
}

// A change made while a pure-side tone plays, to the first 2 ms of the sound past the midway level.
void slider_to_sound(PlayerHandle& player, AudioHost& host, const std::string& side_flac) {
  const std::string file = (std::filesystem::temp_directory_path() / "orvalin-slider.raw").string();
  struct Change {
    std::size_t at;
    double factor;
    bool volume;
  };
  std::vector<Change> changes;
  {
    MonitorRecording rec(*host.default_device_name() + ".monitor", file);
    std::this_thread::sleep_for(500ms);
    publish_audio_adjustments(Regolazioni{0, 0, 0, false});
    send(player, SetVolume{1.0f});
    send(player, PlayTracks{{item_of(side_flac)}, 0, true});
    wait_until(player, 1.5, 10);
    // The smoke run only shows that the row runs.
    const int rounds = std::getenv("ORVALIN_BENCH_SMOKE") ? 1 : 5;
    for (int round = 0; round < rounds; ++round) {
      changes.push_back({rec.frames_so_far(), 2.2, false});
      publish_audio_adjustments(Regolazioni{100, 0, 0, false});
      std::this_thread::sleep_for(600ms);
      changes.push_back({rec.frames_so_far(), 1.0 / 2.2, false});
      publish_audio_adjustments(Regolazioni{0, 0, 0, false});
      std::this_thread::sleep_for(600ms);
      changes.push_back({rec.frames_so_far(), 0.25, true});
      send(player, SetVolume{0.5f});
      std::this_thread::sleep_for(600ms);
      changes.push_back({rec.frames_so_far(), 4.0, true});
      send(player, SetVolume{1.0f});
      std::this_thread::sleep_for(600ms);
    }
    send(player, PlayTracks{{}, 0, true});
  }
  const auto left = left_of(file);
  std::filesystem::remove(file);
  auto level = [&](std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < std::min(to, left.size()); ++i) sum += double(left[i]) * left[i];
    return std::sqrt(sum / double(std::max<std::size_t>(1, std::min(to, left.size()) - from)));
  };
  std::vector<double> spazialita, volume;
  for (const Change& c : changes) {
    if (c.at < 4410 || c.at >= left.size()) continue;
    const double middle = level(c.at - 4410, c.at) * (1.0 + c.factor) / 2.0;
    std::size_t heard = c.at;
    while (heard + 88 < left.size() && (c.factor > 1 ? level(heard, heard + 88) < middle : level(heard, heard + 88) > middle)) {
      heard += 88;
    }
    (c.volume ? volume : spazialita).push_back(double(heard - c.at) / 44100.0);
  }
  std::printf("-- a change to the sound, median of %zu (the recording's own lag included)\n", volume.size());
  std::printf("%-48s %7.1f ms (target <= 50)\n", "spazialita 0 <-> 100", 1000 * median(spazialita));
  std::printf("%-48s %7.1f ms (target <= 50)\n", "volume 1 <-> 0.5", 1000 * median(volume));
}

// The sound server's processor time so far, in nanoseconds; negative when its pid is not known.
double server_cpu_ns() {
  const char* pid = std::getenv("ORVALIN_SOUND_SERVER_PID");
  if (!pid) return -1;
  std::ifstream stat(std::string("/proc/") + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// How many times the sound server has rewound a sink for a stream that ran dry, as its debug log
// tells; negative without the log.
long underrun_rewinds() {
  const char* log = std::getenv("ORVALIN_SOUND_SERVER_LOG");
  if (!log) return -1;
  std::ifstream in(log);
  long count = 0;
  for (std::string text; std::getline(in, text);) {
    if (text.find("Requesting rewind due to end of underrun") != std::string::npos) ++count;
  }
  return count;
}

struct SinkFigures {
  double wall = 0, rewinds = 0, server_ns = 0, ours_ns = 0;
};

// One file played alone on the sink the player's host plays on, or by the peer command.
SinkFigures alone_on_sink(PlayerHandle* player, const std::string& flac, const std::string& peer_sink, double seconds) {
  SinkFigures f;
  const long rewinds = underrun_rewinds();
  const double server = server_cpu_ns();
  const auto before = thread_cpu_ns();
  const auto started = std::chrono::steady_clock::now();
  if (player) {
    send(*player, PlayTracks{{item_of(flac)}, 0, true});
    wait_until(*player, seconds - 0.3, seconds + 10);
    f.ours_ns = player_cpu_ns(thread_cpu_ns()) - player_cpu_ns(before);
    send(*player, PlayTracks{{}, 0, true});
  } else {
    f.ours_ns = reap_cpu_ns(spawn({"sh", "-c", "flac -s -d -c '" + flac + "' | pacat --device=" + peer_sink}));
  }
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  f.server_ns = server_cpu_ns() - server;
  f.rewinds = static_cast<double>(underrun_rewinds() - rewinds);
  return f;
}

void rewinding_sink(PlayerHandle& player, AudioHost& host, const std::string& flac, double seconds) {
  const char* rewinding = std::getenv("ORVALIN_REWINDING_SINK");
  if (!rewinding || underrun_rewinds() < 0 || server_cpu_ns() < 0) {
    std::printf("-- the rewinding sink: the test sound server's rewinding sink and log are not there\n");
    return;
  }
  // A second player whose stream goes to the rewinding sink: its host's connection is made while
  // PULSE_SINK names it.
  setenv("PULSE_SINK", rewinding, 1);
  auto rewinding_host = make_pulse_audio_host();
  const bool connected = rewinding_host->default_config().has_value();
  unsetenv("PULSE_SINK");
  if (!connected) return;
  static const FolderDataDirs no_data("/nonexistent/orvalin-bench");
  EngineEnvironment env;
  env.host = rewinding_host;
  env.dirs = &no_data;
  SinkFigures ours_rewinding, pacat_rewinding, ours_default, pacat_default;
  {
    PlayerHandle on_rewinding(AppHandle(nullptr), make_engine(env));
    std::this_thread::sleep_for(200ms);
    ours_rewinding = alone_on_sink(&on_rewinding, flac, rewinding, seconds);
  }
  pacat_rewinding = alone_on_sink(nullptr, flac, rewinding, seconds);
  const std::string default_sink = host.default_device_name().value_or("");
  ours_default = alone_on_sink(&player, flac, default_sink, seconds);
  pacat_default = alone_on_sink(nullptr, flac, default_sink, seconds);
  auto per_minute = [](const SinkFigures& f) { return f.rewinds * 60.0 / f.wall; };
  auto share = [](double ns, double wall) { return 100.0 * ns / 1e9 / wall; };
  std::printf("-- alone on a sink for %.0f s each: the server's rewinds for a stream run dry, and CPU\n", seconds);
  std::printf("%-34s %8s %12s %12s\n", "", "rewinds/min", "server %", "player %");
  for (const auto& [name, f] : {std::pair{"marnovik, rewinding sink", ours_rewinding},
                                std::pair{"flac | pacat, rewinding sink", pacat_rewinding},
                                std::pair{"marnovik, default sink", ours_default},
                                std::pair{"flac | pacat, default sink", pacat_default}}) {
    std::printf("%-34s %8.1f %12.3f %12.3f\n", name, per_minute(f), share(f.server_ns, f.wall), share(f.ours_ns, f.wall));
  }
  std::printf("rewinds/min ours - pacat on the rewinding sink: %.1f (target 0 and no more than pacat)\n",
              per_minute(ours_rewinding) - per_minute(pacat_rewinding));
}

// Tracks of 0.2 s in a row: from the list's first sound at the sink to its last, against the sum
// of their lengths.
void short_tracks(PlayerHandle& player, AudioHost& host, const std::string& folder) {
  std::vector<QueueItem> queue;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) queue.push_back(item_of(entry.path().string()));
  std::sort(queue.begin(), queue.end(), [](const QueueItem& a, const QueueItem& b) { return a.path < b.path; });
  const std::string file = (std::filesystem::temp_directory_path() / "orvalin-short.raw").string();
  std::size_t started = 0;
  double told_stop = -1;
  {
    MonitorRecording rec(*host.default_device_name() + ".monitor", file);
    std::this_thread::sleep_for(500ms);
    started = rec.frames_so_far();
    const auto play = std::chrono::steady_clock::now();
    send(player, PlayTracks{queue, 0, true});
    bool played = false;
    for (const auto deadline = play + std::chrono::seconds(10 + 2 * queue.size()); std::chrono::steady_clock::now() < deadline;) {
      const PlayerState s = player.snapshot();
      played = played || s.loaded;
      if (played && s.status == PlaybackStatus::Stopped) {
        told_stop = std::chrono::duration<double>(std::chrono::steady_clock::now() - play).count();
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);
  }
  std::vector<float> left = left_of(file);
  std::filesystem::remove(file);
  left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(std::min(started, left.size())));
  std::size_t first = 0, last = left.size();
  while (first < last && std::fabs(left[first]) < 1e-3f) ++first;
  while (last > first && std::fabs(left[last - 1]) < 1e-3f) --last;
  const double heard = static_cast<double>(last - first) / 44100.0;
  const double sum = 0.2 * static_cast<double>(queue.size());
  std::printf("-- %zu tracks of 0.2 s in a row\n", queue.size());
  std::printf("%-48s %7.3f s\n", "first sound to last at the sink", heard);
  std::printf("%-48s %7.3f s\n", "the sum of their lengths", sum);
  std::printf("%-48s %7.3f s\n", "Play to the stopped state", told_stop);
  std::printf("ratio heard / sum: %.2f (target 1.0)\n", heard / sum);
}

int run(const std::string& mp3, const std::string& flac, const std::string& wav, const std::string& side,
        double seconds, const std::string& loaded_flac, const std::string& loaded_wav, const std::string& changes,
        const std::string& short_folder) {
  auto host = make_pulse_audio_host();
  if (!host->default_config()) {
    std::fprintf(stderr, "no sound server answers\n");
    return 1;
  }
  static const FolderDataDirs no_data("/nonexistent/orvalin-bench");
  EngineEnvironment env;
  env.host = host;
  env.dirs = &no_data;
  auto events = std::make_shared<StampedEvents>();
  PlayerHandle player(AppHandle(events), make_engine(env));
  std::this_thread::sleep_for(200ms);  // the engine opens its output before the measures start
  std::printf("(the machine may be shared: compare each figure with its peer of the same run)\n");
  playing(player, mp3, {"mpg123", "-q", "-o", "pulse", mp3}, "mpg123 -o pulse (whole process)", seconds);
  playing(player, flac, {"sh", "-c", "flac -s -d -c '" + flac + "' | pacat"}, "flac -d -c | pacat (both processes)",
          seconds);
  paused(player, flac, seconds);
  first_sample(player, *host, flac, wav);
  slider_to_sound(player, *host, side);
  std::vector<std::string> tracks;
  for (const auto& entry : std::filesystem::directory_iterator(changes)) tracks.push_back(entry.path().string());
  std::sort(tracks.begin(), tracks.end());
  announcement_lag(player, *host, *events, tracks);
  // The whole file, its length from the WAV's size (16-bit stereo at 44.1 kHz after a 44-byte head).
  const double loaded_seconds = static_cast<double>(std::filesystem::file_size(loaded_wav) - 44) / (44100.0 * 4);
  holes_under_load(player, *host, loaded_flac, loaded_wav, loaded_seconds);
  rewinding_sink(player, *host, flac, seconds);
  short_tracks(player, *host, short_folder);
  return 0;
}

}  // namespace
}  // namespace orvalin

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr,
                 "usage: %s <file.mp3> <file.flac> <file.wav> <side.flac> <seconds> <loaded.flac> <loaded.wav> "
                 "<change folder> <short folder>\n",
                 argv[0]);
    return 2;
  }
  return orvalin::run(argv[1], argv[2], argv[3], argv[4], std::stod(argv[5]), argv[6], argv[7], argv[8], argv[9]);
}
