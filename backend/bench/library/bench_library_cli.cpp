// The library's two heavy roads end to end through marnovik-cli, each against its floor in the
// same run, in alternating turns:
// - scan_library on a generated 5,000-file library (the scan cache warm, as at every start after
//   the first), the answer's time against run_scan_blocking alone on the same folder and cache;
// - download_track_offline of a 100 MB track from the loopback fake server against `curl -o` of
//   the same body, with the growth of the program's peak RSS over the transfer.
// ORVALIN_BENCH_SCAN_FILES overrides the number of files, ORVALIN_BENCH_ROUNDS the rounds (7).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_size.hpp"
#include "tagged_files.hpp"
#include "core/data_dirs.hpp"
#include "fake_music_server.hpp"
#include "library/scan.hpp"
#include "paired_timing.hpp"
#include "proc_status.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orvalin;
using Clock = std::chrono::steady_clock;
using bench::median;
using bench::status_kb;

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  const long n = text ? std::atol(text) : 0;
  return n > 0 ? static_cast<std::size_t>(n) : fallback;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The environment of a program run on the data folder `home`, without a session bus or display.
std::vector<std::string> environment_for(const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    for (const char* drop : {"DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_DATA_HOME=", "HOME="}) {
      if (entry.starts_with(drop)) goto skip;
    }
    env.push_back(entry);
  skip:;
  }
  env.push_back("XDG_DATA_HOME=" + home.string());
  env.push_back("HOME=" + home.string());
  return env;
}

struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1;
};

// Starts `argv` with the environment `env`; with pipes, its standard input and output are ours.
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipes) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipes) {
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Spawned s;
  if (posix_spawn(&s.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (pipes) {
    ::close(to_child[0]);
    ::close(from_child[1]);
    s.in = to_child[1];
    s.out = from_child[0];
  }
  return s;
}

// One marnovik-cli session, asked one command at a time.
class Cli {
 public:
  Cli(const std::string& program, const fs::path& home) : child_(spawn({program}, environment_for(home), true)) {}
  ~Cli() {
    ::close(child_.in);
    int status = 0;
    ::waitpid(child_.pid, &status, 0);
    ::close(child_.out);
  }
  pid_t pid() const { return child_.pid; }

  // Sends one command line and returns its answer line (log lines are passed over).
  std::string ask(int id, const std::string& cmd, const std::string& args = "") {
    std::string line = R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + '"';
    if (!args.empty()) line += R"(,"args":)" + args;
    line += "}\n";
    if (::write(child_.in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("marnovik-cli does not read");
    }
    const std::string prefix = R"({"id":)" + std::to_string(id) + ',';
    for (;;) {
      std::string answer = next_line();
      if (answer.starts_with(prefix)) return answer;
    }
  }

 private:
  std::string next_line() {
    for (;;) {
      // Only the bytes not yet looked at are searched: an answer of a few megabytes arrives in
      // many reads.
      if (const auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buffer_.size();
      char chunk[1 << 16];
      const ssize_t n = ::read(child_.out, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("marnovik-cli ended without an answer");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  Spawned child_;
  std::string buffer_;
  std::size_t scanned_ = 0;
};

void expect_ok(const std::string& answer, const char* what) {
  if (answer.find(R"("ok":)") == std::string::npos) throw std::runtime_error(std::string(what) + ": " + answer);
}

// 80 % MP3, 20 % FLAC, ten tracks to an album with one cover each, as in the scan benchmark.
void generate_library(const fs::path& music, std::size_t n) {
  const auto started = Clock::now();
  std::string cover;
  unsigned noise = 42;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t album = i / 10;
    if (i % 10 == 0) {
      cover.assign("\xFF\xD8\xFF\xE0");
      for (int k = 0; k < 30000; ++k) cover.push_back(static_cast<char>(noise = noise * 1103515245u + 12345u));
    }
    const bool flac = i % 5 == 4;
    const std::string artist = "Artist " + std::to_string(album / 5);
    fixture::TagValues tag;
    tag.kind = flac ? fixture::TagKind::Xiph : fixture::TagKind::Id3v2;
    tag.title = "Track " + std::to_string(i);
    tag.artist = artist;
    tag.album = "Album " + std::to_string(album);
    tag.genre = "Genre";
    tag.items = {{flac ? "DATE" : "TDRC", std::to_string(1960 + album % 60)}};
    tag.pictures = {{"image/jpeg", cover}};
    fixture::make_audio_file(music / artist / tag.album / (std::to_string(i % 10 + 1) + " " + tag.title + (flac ? ".flac" : ".mp3")),
                             {tag});
  }
  std::fprintf(stderr, "generated %zu files in %.1f s\n", n, seconds_since(started));
}

void bench_scan(const std::string& cli_program, std::size_t rounds) {
  const std::size_t files = env_count("ORVALIN_BENCH_SCAN_FILES", 5000);
  fixture::TempDir home;
  const fs::path music = home / "Musica";
  generate_library(music, files);
  const fs::path app = home / kAppIdentifier;
  testing::write_file(app / "settings.json", R"({"music_folder":")" + music.string() + R"("})");
  const ScanPaths paths{app / "scan_cache.json", app / "covers"};

  Cli cli(cli_program, home.path());
  int id = 0;
  expect_ok(cli.ask(++id, "scan_library"), "first scan");  // fills the cache, untimed
  std::vector<double> ours, floor;
  for (std::size_t r = 0; r < rounds; ++r) {
    double o = 0, f = 0;
    const auto run_ours = [&] {
      const auto start = Clock::now();
      const std::string answer = cli.ask(++id, "scan_library");
      o = seconds_since(start);
      expect_ok(answer, "scan_library");
    };
    const auto run_floor = [&] {
      const auto start = Clock::now();
      const auto tracks = run_scan_blocking(music, paths);
      f = seconds_since(start);
      if (tracks.size() != files) throw std::runtime_error("the scan alone found another library");
    };
    if (r % 2) run_ours(), run_floor();
    else run_floor(), run_ours();
    ours.push_back(o), floor.push_back(f);
  }
  std::printf("scan_library of %zu files through marnovik-cli: %.1f ms, the scan alone: %.1f ms, ratio %.2fx "
              "(target <= 1.3x)\n",
              files, median(ours) * 1000, median(floor) * 1000, median(ours) / median(floor));
}

void bench_download(const std::string& cli_program, std::size_t rounds) {
  const std::size_t kBytes = bench::size<std::size_t>(100u << 20, 1u << 20);
  std::string bytes(kBytes, '\0');
  unsigned noise = 7;
  for (auto& b : bytes) b = static_cast<char>((noise = noise * 1103515245u + 12345u) >> 24);
  bytes.replace(0, 4, "fLaC");  // a track begins as one
  testing::FakeMusicServer server;
  testing::ScriptedReply track;
  track.content_type = "audio/flac";
  track.large_body = std::make_shared<const std::string>(std::move(bytes));
  server.route("GET", "/api/library/stream/grande", track);
  testing::ScriptedReply small = testing::ScriptedReply::json("ID3 small");
  small.content_type = "audio/mpeg";
  server.route("GET", "/api/library/stream/piccolo", small);

  fixture::TempDir home;
  const fs::path app = home / kAppIdentifier;
  // An older file's clear token: sealed by a task at start, before anything is measured.
  testing::write_file(app / "settings.json", R"({"active_source":"profile","server_url":")" + server.base_url() +
                                        R"(","auth_token":"tok"})");
  const fs::path ours_file = app / "profile_audio" / "grande.mp3";
  const fs::path curl_file = home / "curl.out";
  const std::vector<std::string> curl_argv = {"/usr/bin/curl", "-s", "-f", "-o", curl_file.string(),
                                              "-H", "Authorization: Bearer tok",
                                              server.base_url() + "/api/library/stream/grande"};
  const auto curl_env = environment_for(home.path());

  Cli cli(cli_program, home.path());
  int id = 0;
  // The client, its threads and the offline folder exist before anything is measured.
  expect_ok(cli.ask(++id, "download_track_offline", R"({"trackId":"piccolo"})"), "warm-up download");
  std::vector<double> ours, floor;
  long growth_kb = 0;
  for (std::size_t r = 0; r < rounds; ++r) {
    double o = 0, f = 0;
    const auto run_ours = [&] {
      const long before = status_kb(cli.pid(), "VmHWM");
      const auto start = Clock::now();
      const std::string answer = cli.ask(++id, "download_track_offline", R"({"trackId":"grande"})");
      o = seconds_since(start);
      expect_ok(answer, "download_track_offline");
      growth_kb = std::max(growth_kb, status_kb(cli.pid(), "VmHWM") - before);
      if (fs::file_size(ours_file) != kBytes) throw std::runtime_error("the transfer left another file");
      fs::remove(ours_file);
    };
    const auto run_floor = [&] {
      const auto start = Clock::now();
      const Spawned curl = spawn(curl_argv, curl_env, false);
      int status = 0;
      ::waitpid(curl.pid, &status, 0);
      f = seconds_since(start);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::file_size(curl_file) != kBytes) {
        throw std::runtime_error("curl -o failed");
      }
      fs::remove(curl_file);
    };
    if (r % 2) run_ours(), run_floor();
    else run_floor(), run_ours();
    ours.push_back(o), floor.push_back(f);
  }
  std::printf("download of 100 MB through marnovik-cli: %.1f ms, curl -o: %.1f ms, ratio %.2fx (target <= 1.3x)\n",
              median(ours) * 1000, median(floor) * 1000, median(ours) / median(floor));
  std::printf("peak RSS growth of marnovik-cli over the download: %.1f MB (target < 16 MB)\n",
              static_cast<double>(growth_kb) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  // The command-line program lies beside this one.
  const std::string cli = (fs::canonical("/proc/self/exe").parent_path() / "marnovik-cli").string();
  const std::size_t rounds = env_count("ORVALIN_BENCH_ROUNDS", 7);
  // "scan" or "download" runs that one alone; the flags scripts/bench hands every benchmark are
  // not ours.
  const std::string only = argc > 1 && argv[1][0] != '-' ? argv[1] : "";
  ::signal(SIGPIPE, SIG_IGN);
  try {
    if (only.empty() || only == "scan") bench_scan(cli, rounds);
    if (only.empty() || only == "download") bench_download(cli, rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_library_cli: %s\n", e.what());
    return 1;
  }
  return 0;
}
