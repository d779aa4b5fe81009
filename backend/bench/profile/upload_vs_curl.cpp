// A generated file sent through upload_track_path to the fake music server, against
// `curl --data-binary @file` to the same route, taken in turn; then the peak memory the upload
// adds to this process, which should be about the file once. The fake runs in a child process so
// that its copies of the body are not counted here.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/data_dirs.hpp"
#include "core/settings_store.hpp"
#include "child_music_server.hpp"
#include "core/token_vault.hpp"
#include "fake_music_server.hpp"
#include "fake_song_shelf.hpp"
#include "paired_timing.hpp"
#include "proc_status.hpp"
#include "profile/uploads.hpp"

// Sets up a throwaway data folder holding a generated file and signed-in settings, then sends that
// file both through upload_track_path and through a spawned curl process. One upload is measured
// for memory before the timed rounds, which alternate curl and our upload. The token vault gets
// its key store before the settings are saved, and the folder is removed only after the last
// transfer has read the file.
extern char** environ;

namespace {

using namespace orvalin;
using bench::median;
using bench::reset_peak;
using bench::status_kb;

// Makes one random key per run and returns it from both methods, so what is sealed with it can be
// opened again within this process. Nothing is kept for a later run.
class BenchKeyStore final : public KeyStore {
 public:
  KeySearch find_keys() override { return KeySearch{{key_}, std::nullopt}; }
  Expected<TokenKey, std::string> create_key() override { return key_; }

 private:
  TokenKey key_ = random_token_key();
};

// Answers the file pickers with a fixed path and no user, so the benchmark gets its file through
// the same picking step as the program.
class OneFileDialog final : public Dialogs {
 public:
  explicit OneFileDialog(std::filesystem::path p) : path_(std::move(p)) {}
  std::optional<ChosenPath> pick_folder() override { return std::nullopt; }
  std::optional<ChosenPath> pick_file(const FileFilter&) override { return ChosenPath(path_); }
  std::optional<std::vector<ChosenPath>> pick_files(const FileFilter&) override {
    return std::vector<ChosenPath>{ChosenPath(path_)};
  }

 private:
  std::filesystem::path path_;
};


// The argument pointers refer to the strings in args, which stay alive until curl has exited
// because the function waits for it. A curl ended by a signal counts as a failure, like a nonzero
// exit code.
void run_curl(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("curl cannot start");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument is the file size in MB and the second the number of timed rounds, 50 and 5
  // by default.
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  const bench::ChildMusicServer server([](testing::FakeMusicServer& fake) {
    return std::make_shared<testing::FakeSongShelf>(fake, std::vector<std::string>{});
  });
  const std::string base = server.base_url();

  std::string pattern = (std::filesystem::temp_directory_path() / "orv-upload-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern must be writable and holds the real folder name
  // afterwards.
  if (!mkdtemp(pattern.data())) return 1;
  const std::filesystem::path dir = pattern;
  const std::filesystem::path file = dir / "bench.mp3";
  {
    // Shifting by 20 turns MB into bytes: 50 gives 52,428,800. The enclosing block frees this
    // buffer before memory is measured.
    std::string bytes(megabytes << 20, '\0');
    // A xorshift generator with a fixed seed, so each run sends the same bytes. The seed must not
    // be zero, because the shifts and xors would then yield zero forever.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : bytes) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  token_vault().use(std::make_shared<BenchKeyStore>());
  FolderDataDirs dirs(dir);
  Settings settings;
  settings.active_source = "profile";
  settings.server_url = base;
  settings.auth_token = "bench-token";
  if (!save_settings(dir / "settings.json", settings)) return 1;
  OneFileDialog dialog(file);
  const std::string picked = pick_audio_files(&dialog).at(0);

  int failures = 0;
  auto ours = [&] {
    if (!upload_track_path(dirs, picked)) ++failures;
  };
  const std::vector<std::string> curl = {"curl", "-sS", "-o", "/dev/null", "-X", "POST", "--data-binary", "@" + file.string(),
                                         "-H", "x-filename: bench.mp3", "-H", "content-type: application/octet-stream",
                                         "-H", "Authorization: Bearer bench-token", base + "/api/library/upload"};

  // The first upload, measured for memory: the page cache is warm from writing the file.
  const long rss_before = status_kb(getpid(), "VmRSS");
  // Writing the file has already raised this process's peak by at least the buffer's size. Unless
  // the peak is reset, an upload that stays below that mark would show no growth.
  const bool peak_reset = reset_peak();
  const long hwm_before = status_kb(getpid(), "VmHWM");
  // Not part of the timings, but a failure here still counts, so 5 rounds make 6 uploads in the
  // failure count.
  ours();
  const long hwm_after = status_kb(getpid(), "VmHWM");

  std::vector<double> ours_s, curl_s;
  for (int i = 0; i < rounds; ++i) {
    // The curl time includes starting the process and waiting for its exit, while our upload runs
    // inside this one.
    curl_s.push_back(bench::seconds([&] { run_curl(curl); }));
    ours_s.push_back(bench::seconds(ours));
  }
  std::filesystem::remove_all(dir);

  const double o = median(ours_s), c = median(curl_s);
  std::printf("upload of %zu MB, median of %d: ours %.1f ms, curl --data-binary %.1f ms, ratio %.2f\n", megabytes, rounds,
              o * 1000, c * 1000, o / c);
  // The counters are in kB: a peak going from 20,480 to 72,704 prints as 51.0 MB. Without a reset
  // the growth is taken over the RSS instead, and can then include the earlier peak from
  // generating the file.
  std::printf("peak RSS growth during one upload: %.1f MB (file %zu MB; RSS before %.1f MB%s)\n",
              (hwm_after - (peak_reset ? hwm_before : rss_before)) / 1024.0, megabytes, rss_before / 1024.0,
              peak_reset ? "" : "; peak could not be reset, growth over RSS");
  if (failures) std::printf("%d uploads failed\n", failures);
  return failures ? 1 : 0;
}
