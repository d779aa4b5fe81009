#pragma once
// parec on a sink's monitor, as raw float (stereo unless a layout is given), stopped by its pid;
// and the level and pitch of each 50 ms window of what it heard. For the suites that play into the
// test sound server.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tone_files.hpp"

extern char** environ;

namespace orvalin::testing {

constexpr unsigned kRecordRate = 44100;

class Recording {
 public:
  // `channel_map` as pactl names it; recorded in the sink's own layout, so nothing is remixed.
  Recording(const std::string& monitor, std::filesystem::path file, unsigned channels = 2,
            const std::string& channel_map = "")
      : file_(std::move(file)), channels_(channels) {
    const std::string device = "--device=" + monitor;
    const std::string rate = "--rate=" + std::to_string(kRecordRate);
    std::vector<std::string> args{"parec", device, "--format=float32le", rate, "--channels=" + std::to_string(channels),
                                  "--raw", "--latency-msec=20"};
    if (!channel_map.empty()) args.push_back("--channel-map=" + channel_map);
    args.push_back(file_.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "parec", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Recording() { stop(); }
  bool started() const { return pid_ > 0; }
  // Waits until the monitor's frames are coming in.
  bool wait_for_data() const {
    using namespace std::chrono_literals;
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      std::error_code ec;
      if (std::filesystem::file_size(file_, ec) > 4096 && !ec) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Frames in the file so far.
  std::size_t frames_so_far() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_, ec);
    return ec ? 0 : size / (channels_ * sizeof(float));
  }
  // Waits until `frames` more frames than now have come in.
  bool wait_for_more(std::size_t frames) const {
    using namespace std::chrono_literals;
    std::error_code ec;
    const auto target = std::filesystem::file_size(file_, ec) + frames * channels_ * sizeof(float);
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (std::filesystem::file_size(file_, ec) >= target && !ec) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::vector<float> stop_and_read() {
    stop();
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::filesystem::path file_;
  unsigned channels_;
  pid_t pid_ = -1;
};

// Level and pitch of each 50 ms window of the left channel, and whether a stretch of silence
// (half a millisecond or more) cuts it: a scheduling hiccup of a loaded machine leaves one, and
// a cut window reads low in pitch.
struct Window {
  double rms, frequency;
  bool cut;
};
inline bool has_silence(const std::vector<float>& mono, std::size_t run) {
  std::size_t quiet = 0;
  for (const float s : mono) {
    quiet = std::abs(s) < 1e-3f ? quiet + 1 : 0;
    if (quiet >= run) return true;
  }
  return false;
}
inline std::vector<Window> windows(const std::vector<float>& stereo) {
  const auto left = channel(stereo, 2, 0);
  const std::size_t size = kRecordRate / 20;
  std::vector<Window> out;
  for (std::size_t at = 0; at + size <= left.size(); at += size) {
    std::vector<float> part(left.begin() + at, left.begin() + at + size);
    out.push_back({rms(part), frequency(part, kRecordRate), has_silence(part, kRecordRate / 2000)});
  }
  return out;
}

}  // namespace orvalin::testing
