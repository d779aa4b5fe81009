// marnovik-cli as a user drives it, heard on the test sound server's null sink: a folder of the
// device source plays, next and previous change the track, and a track of the profile source is
// downloaded from the fake music server and then heard.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/services/pulse_audio_host.hpp"
#include "tone_files.hpp"
#include "eventually.hpp"
#include "fake_music_server.hpp"
#include "model/json/json.hpp"
#include "sink_recording.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using namespace std::chrono_literals;
using testing::ToneSpec;

// An event as it came, with what `stamp` read when it did (the recording's length, say).
struct ArrivedEvent {
  std::string name;
  json::Value payload;
  std::size_t stamp = 0;
};

// One running marnovik-cli on its own data folder: lines in, answers by id and events out.
class Cli {
 public:
  // `extra_env`: more variables for the program (PULSE_SINK=..., to play on another sink).
  explicit Cli(const std::filesystem::path& home, std::function<std::size_t()> stamp = {},
               const std::vector<std::string>& extra_env = {})
      : stamp_(std::move(stamp)) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      // The token's key goes to the key file under the data folder; no window.
      if (v.starts_with("XDG_DATA_HOME=") || v.starts_with("HOME=") || v.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
          v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY="))
        continue;
      env_text.push_back(v);
    }
    env_text.push_back("XDG_DATA_HOME=" + home.string());
    env_text.push_back("HOME=" + home.string());
    for (const std::string& v : extra_env) env_text.push_back(v);
    std::vector<char*> envp;
    for (auto& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = ORV_CLI_PATH;
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
  }
  ~Cli() { finish(); }

  bool started() const { return pid_ > 0; }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "write failed";
  }
  // The answer line of a call.
  std::string call(const std::string& cmd, const std::string& args = "{}") {
    const int id = next_id_++;
    send(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}");
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return answers_.count(id) > 0; });
    return answers_.count(id) ? answers_[id] : "<no answer>";
  }
  // Polls the snapshot until `track` has played `secs`.
  bool wait_playing(const std::string& track, double secs) {
    return testing::eventually(
        [&] {
          auto v = json::parse_text(call("player_get_snapshot"));
          if (!v || !v->find("ok")) return false;
          const json::Value& s = *v->find("ok");
          const json::Value* current = s.find("currentTrack");
          return current && current->is_object() && current->find("id")->as_string() == track &&
                 s.find("status")->as_string() == "playing" && s.find("positionSecs")->as_number() >= secs;
        },
        40s);
  }
  std::vector<ArrivedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The snapshot's current track id ("" for none) and position.
  std::pair<std::string, double> playing() {
    auto v = json::parse_text(call("player_get_snapshot"));
    if (!v || !v->find("ok")) return {"", 0.0};
    const json::Value& s = *v->find("ok");
    const json::Value* current = s.find("currentTrack");
    return {current && current->is_object() ? current->find("id")->as_string() : "", s.find("positionSecs")->as_number()};
  }
  void finish() {
    if (input_ >= 0) {
      ::close(input_);
      input_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
  }

 private:
  void read_lines(int fd) {
    std::string pending;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        auto v = json::parse_text(line);
        if (v && v->is_object() && v->find("event") && v->find("payload")) {
          const std::size_t stamp = stamp_ ? stamp_() : 0;
          std::lock_guard lock(mutex_);
          events_.push_back({v->find("event")->as_string(), *v->find("payload"), stamp});
          continue;
        }
        if (!v || !v->is_object() || !v->find("id") || !v->find("id")->is_number()) continue;
        std::lock_guard lock(mutex_);
        answers_[static_cast<int>(v->find("id")->as_number())] = line;
        changed_.notify_all();
      }
    }
    ::close(fd);
  }

  std::function<std::size_t()> stamp_;
  std::vector<ArrivedEvent> events_;
  pid_t pid_ = -1;
  int input_ = -1;
  int next_id_ = 1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::string> answers_;
};

// The tones heard in order: runs of at least 0.3 s of loud windows at one pitch. A run's pitch is
// its median, since its first window may straddle the change from the track before.
std::vector<double> tones_heard(const std::vector<float>& stereo) {
  std::vector<double> tones, run;
  auto pitch_of = [](std::vector<double> r) {
    std::nth_element(r.begin(), r.begin() + r.size() / 2, r.end());
    return r[r.size() / 2];
  };
  auto close_run = [&] {
    if (run.size() >= 6) {
      const double pitch = pitch_of(run);
      if (tones.empty() || std::abs(tones.back() - pitch) > 40) tones.push_back(pitch);
    }
    run.clear();
  };
  for (const auto& w : testing::windows(stereo)) {
    if (w.rms < 0.1) {
      close_run();
      continue;
    }
    if (!run.empty() && std::abs(w.frequency - pitch_of(run)) > 40) close_run();
    run.push_back(w.frequency);
  }
  close_run();
  return tones;
}

bool near(const std::vector<double>& heard, const std::vector<double>& expected) {
  // In order, allowing stray runs (a window cut by a hiccup of a loaded machine) in between.
  std::size_t at = 0;
  for (double f : heard) {
    if (at < expected.size() && std::abs(f - expected[at]) < 30) ++at;
  }
  return at == expected.size();
}

TEST(CliPlayback, AFolderPlaysStepsBackAndForthThenAProfileTrackIsDownloadedHeardAndStoppedAtTheSignOut) {
  auto host = make_pulse_audio_host();
  if (!host->default_config()) {
    if (std::getenv("ORVALIN_SOUND_SERVER_REQUIRED")) FAIL() << "the test sound server does not answer";
    GTEST_SKIP() << "no sound server (scripts/test starts one)";
  }
  testing::TempDir home;
  const auto music = home / "Musica";
  std::filesystem::create_directories(music);
  testing::make_flac(music / "a.flac", ToneSpec{8.0, 44100, 16, 2, "sine 440", 0.5});
  testing::make_flac(music / "b.flac", ToneSpec{8.0, 44100, 16, 2, "sine 880", 0.5});
  // Served as the profile's track: its content, not its name, says it is FLAC. Longer than the
  // wait for the stop below, so only the sign-out can end it.
  const auto remote = testing::make_flac(home / "remoto.bin", ToneSpec{30.0, 44100, 16, 2, "sine 1760", 0.5});

  testing::FakeMusicServer server;
  server.route("POST", "/api/auth/login", testing::ScriptedReply::json(R"({"token":"cli-token"})"));
  server.route("GET", "/api/library/tracks",
               testing::ScriptedReply::json(R"([{"id":"p/1","title":"Remoto","artist":"B","durationSecs":30}])"));
  testing::ScriptedReply body = testing::ScriptedReply::json(testing::file_text(remote));
  body.content_type = "audio/flac";
  server.route("GET", "/api/library/stream/p%2F1", body);

  testing::Recording rec(*host->default_device_name() + ".monitor", home / "heard.raw");
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(rec.wait_for_data());

  Cli cli(home.path());
  ASSERT_TRUE(cli.started());
  cli.send(R"({"dialog":[")" + music.string() + R"("]})");
  EXPECT_NE(cli.call("set_music_folder").find(R"("ok":")"), std::string::npos);
  EXPECT_NE(cli.call("scan_library").find(R"("id":"a.flac")"), std::string::npos);

  EXPECT_NE(cli.call("player_play_tracks", R"({"trackIds":["a.flac","b.flac"],"startIndex":0,"shuffle":false})")
                .find(R"("ok":null)"),
            std::string::npos);
  ASSERT_TRUE(cli.wait_playing("a.flac", 1.0));
  EXPECT_NE(cli.call("player_next").find(R"("ok":null)"), std::string::npos);
  ASSERT_TRUE(cli.wait_playing("b.flac", 1.0));
  // Within its first 3 s, previous goes back rather than restarting.
  EXPECT_NE(cli.call("player_prev").find(R"("ok":null)"), std::string::npos);
  ASSERT_TRUE(cli.wait_playing("a.flac", 1.0));

  cli.call("set_server_url", R"({"url":")" + server.base_url() + R"("})");
  EXPECT_NE(cli.call("profile_login", R"({"username":"mario","password":"pw"})").find(R"("ok":null)"), std::string::npos);
  EXPECT_NE(cli.call("scan_library").find(R"("id":"p/1")"), std::string::npos);
  const std::string played = cli.call("player_play_tracks", R"({"trackIds":["p/1"],"startIndex":0,"shuffle":false})");
  EXPECT_NE(played.find(R"("ok":null)"), std::string::npos) << played;
  EXPECT_EQ(testing::file_text(home / "com.marnovik.app" / "profile_audio" / "p_1.mp3"), testing::file_text(remote));
  ASSERT_TRUE(cli.wait_playing("p/1", 1.5));
  EXPECT_NE(cli.call("list_downloaded_track_ids").find(R"("ok":["p_1"])"), std::string::npos);
  // Signing out stops the account's track and empties the queue; its offline file stays.
  EXPECT_NE(cli.call("profile_logout").find(R"("ok":null)"), std::string::npos);
  EXPECT_TRUE(testing::eventually(
      [&] { return cli.call("player_get_snapshot").find(R"("status":"stopped")") != std::string::npos; }, 10s));
  const std::string after = cli.call("player_get_snapshot");
  EXPECT_NE(after.find(R"("currentTrack":null)"), std::string::npos) << after;
  EXPECT_NE(after.find(R"("queue":[])"), std::string::npos) << after;
  EXPECT_NE(cli.call("list_downloaded_track_ids").find(R"("ok":["p_1"])"), std::string::npos);
  cli.finish();

  const auto tones = tones_heard(rec.stop_and_read());
  std::string said;
  for (double f : tones) said += std::to_string(static_cast<int>(f)) + " ";
  EXPECT_TRUE(near(tones, {440, 880, 440, 1760})) << "heard: " << said;
}

}  // namespace
}  // namespace orvalin

namespace orvalin {
namespace {

bool sound_server_or_skip(AudioHost& host) {
  if (host.default_config()) return true;
  if (std::getenv("ORVALIN_SOUND_SERVER_REQUIRED")) ADD_FAILURE() << "the test sound server does not answer";
  return false;
}

// The first frame from `from` on whose left channel is louder than `level`.
std::size_t first_sound(const std::vector<float>& stereo, std::size_t from = 0, float level = 0.05f) {
  for (std::size_t f = from; 2 * f < stereo.size(); ++f) {
    if (std::fabs(stereo[2 * f]) > level) return f;
  }
  return stereo.size() / 2;
}

// The title changes when the next track's first sound is heard, not when the sink has taken it,
// and the position never runs back within a track; Next in a track's last half second plays the
// one that follows it.
TEST(CliPlayback, TheNextTitleComesWithItsSoundAndNextAtTheEndPlaysTheFollowingTrack) {
  auto host = make_pulse_audio_host();
  if (!sound_server_or_skip(*host)) GTEST_SKIP() << "no sound server (scripts/test starts one)";
  testing::TempDir home;
  const auto music = home / "Musica";
  std::filesystem::create_directories(music);
  const std::vector<std::pair<std::string, const char*>> tones = {
      {"a", "sine 440"}, {"b", "sine 880"}, {"c", "sine 440"}, {"d", "sine 880"}, {"e", "sine 1760"}};
  for (const auto& [id, pitch] : tones) testing::make_flac(music / (id + ".flac"), ToneSpec{3.0, 44100, 16, 2, pitch, 0.5});

  testing::Recording rec(*host->default_device_name() + ".monitor", home / "heard.raw");
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(rec.wait_for_data());
  Cli cli(home.path(), [&] { return rec.frames_so_far(); });
  ASSERT_TRUE(cli.started());
  cli.send(R"({"dialog":[")" + music.string() + R"("]})");
  EXPECT_NE(cli.call("set_music_folder").find(R"("ok":")"), std::string::npos);
  EXPECT_NE(cli.call("scan_library").find(R"("id":"a.flac")"), std::string::npos);

  const std::size_t before_a = rec.frames_so_far();
  cli.call("player_play_tracks", R"({"trackIds":["a.flac","b.flac"],"startIndex":0,"shuffle":false})");
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto events = cli.events();
        return std::any_of(events.begin(), events.end(), [](const ArrivedEvent& e) {
          return e.name == "player://state-changed" && e.payload.find("status")->as_string() == "stopped";
        });
      },
      30s));

  // Next at 2.5 s or later into c: d plays, then e.
  const std::size_t before_c = rec.frames_so_far();
  cli.call("player_play_tracks", R"({"trackIds":["c.flac","d.flac","e.flac"],"startIndex":0,"shuffle":false})");
  ASSERT_TRUE(cli.wait_playing("c.flac", 0.0));
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto [id, secs] = cli.playing();
        return id != "c.flac" || secs >= 2.5;
      },
      30s));
  const auto [pressed_in, pressed_at] = cli.playing();
  EXPECT_EQ(pressed_in, "c.flac");
  cli.call("player_next");
  EXPECT_TRUE(cli.wait_playing("e.flac", 1.0));
  cli.call("player_pause");
  const std::vector<ArrivedEvent> events = cli.events();
  cli.finish();
  const std::vector<float> heard = rec.stop_and_read();

  // The offsets of the recording's frames: its first frames came before the stamps began.
  const std::size_t a_start = first_sound(heard, before_a);
  std::optional<std::size_t> b_told;
  std::string track;
  double last = -1.0;
  for (const ArrivedEvent& e : events) {
    if (e.stamp >= before_c) break;
    if (e.name == "player://state-changed") {
      const json::Value* current = e.payload.find("currentTrack");
      const std::string now = current && current->is_object() ? current->find("id")->as_string() : "";
      if (now == "b.flac" && !b_told) b_told = e.stamp;
      if (now != track) last = -1.0;
      track = now;
    } else if (e.name == "player://position-tick") {
      const double p = e.payload.find("positionSecs")->as_number();
      EXPECT_GE(p, last) << "in " << track;
      last = p;
    }
  }
  ASSERT_TRUE(b_told);
  const double told_after = static_cast<double>(*b_told - a_start) / testing::kRecordRate;
  EXPECT_GE(told_after, 2.85);
  EXPECT_LE(told_after, 3.3);

  const std::vector<float> second(heard.begin() + static_cast<std::ptrdiff_t>(2 * before_c), heard.end());
  const auto order = tones_heard(second);
  std::string said;
  for (double f : order) said += std::to_string(static_cast<int>(f)) + " ";
  EXPECT_TRUE(near(order, {440, 880, 1760})) << "heard: " << said << "; Next at " << pressed_at;
}

// The test sound server's sinks, as the suites below play on them: the default one without rewinds,
// and one that rewinds, as PulseAudio loads its sinks by default (through PULSE_SINK).
struct SinkCase {
  std::string name;
  std::vector<std::string> env;
};
std::vector<SinkCase> sinks_to_play_on(AudioHost& host) {
  std::vector<SinkCase> cases{{*host.default_device_name(), {}}};
  if (const char* rewinding = std::getenv("ORVALIN_REWINDING_SINK")) {
    cases.push_back({rewinding, {std::string("PULSE_SINK=") + rewinding}});
  }
  return cases;
}

// Runs `play` once on each sink, each with a home of its own and its music folder in it.
void on_each_sink(AudioHost& host,
                  const std::function<void(const SinkCase&, testing::TempDir&, const std::filesystem::path&)>& play) {
  for (const SinkCase& sink : sinks_to_play_on(host)) {
    SCOPED_TRACE(sink.name);
    testing::TempDir home;
    const auto music = home / "Musica";
    std::filesystem::create_directories(music);
    play(sink, home, music);
  }
}

// The music folder in a test's home.
std::filesystem::path music_in(const testing::TempDir& home) {
  const auto music = home / "Musica";
  std::filesystem::create_directories(music);
  return music;
}

// A program on its own data folder, with `music` as its folder, scanned.
void open_folder(Cli& cli, const std::filesystem::path& music) {
  cli.send(R"({"dialog":[")" + music.string() + R"("]})");
  EXPECT_NE(cli.call("set_music_folder").find(R"("ok":")"), std::string::npos);
  EXPECT_NE(cli.call("scan_library").find(R"("ok")"), std::string::npos);
}

// The stamp of the first stopped state after a playing one, from the `from`th event on.
std::optional<std::size_t> stop_after_playing(const std::vector<ArrivedEvent>& events, std::size_t from = 0) {
  bool played = false;
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].name != "player://state-changed") continue;
    const std::string status = events[i].payload.find("status")->as_string();
    played = played || status == "playing";
    if (played && status == "stopped") return events[i].stamp;
  }
  return std::nullopt;
}

bool stopped_after_playing(const std::vector<ArrivedEvent>& events) { return stop_after_playing(events).has_value(); }

// Thirteen tracks of 0.2 s, each a piece of one 1 kHz tone (200 whole cycles), every third an MP3
// (whose encoder's delay and padding its LAME tag tells): they are heard as the tone, each once
// and in order, without a silence between them, on either sink.
TEST(CliPlayback, ShortTracksInARowAreEachHeardOnceWithoutSilence) {
  auto host = make_pulse_audio_host();
  if (!sound_server_or_skip(*host)) GTEST_SKIP() << "no sound server (scripts/test starts one)";
  on_each_sink(*host, [&](const SinkCase& sink, testing::TempDir& home, const std::filesystem::path& music) {
    std::string ids;
    std::vector<std::string> expected;
    for (int i = 0; i < 13; ++i) {
      const bool mp3 = i % 3 == 1;
      const std::string id = "t" + std::to_string(10 + i) + (mp3 ? ".mp3" : ".flac");
      const ToneSpec tone{0.2, 44100, 16, 2, "sine 1000", 0.5};
      if (mp3) {
        testing::make_mp3(music / id, tone);
      } else {
        testing::make_flac(music / id, tone);
      }
      ids += (i ? ",\"" : "\"") + id + "\"";
      expected.push_back(id);
    }
    testing::Recording rec(sink.name + ".monitor", home / "heard.raw");
    ASSERT_TRUE(rec.started());
    ASSERT_TRUE(rec.wait_for_data());
    Cli cli(home.path(), {}, sink.env);
    ASSERT_TRUE(cli.started());
    open_folder(cli, music);
    const std::size_t before = rec.frames_so_far();
    cli.call("player_play_tracks", R"({"trackIds":[)" + ids + R"(],"startIndex":0,"shuffle":false})");
    ASSERT_TRUE(testing::eventually([&] { return stopped_after_playing(cli.events()); }, 30s));
    const std::vector<ArrivedEvent> events = cli.events();
    cli.finish();
    const std::vector<float> heard = rec.stop_and_read();

    std::vector<std::string> announced;
    for (const ArrivedEvent& e : events) {
      if (e.name != "player://state-changed") continue;
      const json::Value* current = e.payload.find("currentTrack");
      if (!current || !current->is_object()) continue;
      const std::string id = current->find("id")->as_string();
      if (announced.empty() || announced.back() != id) announced.push_back(id);
    }
    EXPECT_EQ(announced, expected);

    const std::vector<float> left = testing::channel(heard, 2, 0);
    std::size_t first = std::min(before, left.size());
    while (first < left.size() && std::fabs(left[first]) < 0.1f) ++first;
    std::size_t last = left.size();
    while (last > first && std::fabs(left[last - 1]) < 0.1f) --last;
    std::size_t silence = 0, run = 0;
    for (std::size_t i = first; i < last; ++i) {
      run = std::fabs(left[i]) < 1e-3f ? run + 1 : 0;
      silence = std::max(silence, run);
    }
    EXPECT_LE(silence, testing::kRecordRate / 200) << "the longest silence, in frames";
    // 2.6 s of tone: a track heard twice makes it longer, one lost shorter (a rewinding sink's
    // monitor may miss the very start of the stream).
    EXPECT_NEAR(static_cast<double>(last - first) / testing::kRecordRate, 2.6, 0.1);
  });
}

// After the program sat idle, the first play's ticks tell what is heard, on either sink: no tick
// runs ahead of the sound or stands still while it plays.
TEST(CliPlayback, TheFirstTicksAfterAFreshStartFollowTheSound) {
  auto host = make_pulse_audio_host();
  if (!sound_server_or_skip(*host)) GTEST_SKIP() << "no sound server (scripts/test starts one)";
  on_each_sink(*host, [&](const SinkCase& sink, testing::TempDir& home, const std::filesystem::path& music) {
    testing::make_flac(music / "tono.flac", ToneSpec{5.0, 44100, 16, 2, "sine 1000", 0.5});
    testing::Recording rec(sink.name + ".monitor", home / "heard.raw");
    ASSERT_TRUE(rec.started());
    ASSERT_TRUE(rec.wait_for_data());
    Cli cli(home.path(), [&] { return rec.frames_so_far(); }, sink.env);
    ASSERT_TRUE(cli.started());
    open_folder(cli, music);
    // Idle with the output open, as after a start before the user picks a song.
    ASSERT_TRUE(rec.wait_for_more(testing::kRecordRate * 3 / 2));
    const std::size_t before = rec.frames_so_far();
    cli.call("player_play_tracks", R"({"trackIds":["tono.flac"],"startIndex":0,"shuffle":false})");
    ASSERT_TRUE(cli.wait_playing("tono.flac", 2.0));
    const std::vector<ArrivedEvent> events = cli.events();
    cli.call("player_pause");
    cli.finish();
    const std::vector<float> heard = rec.stop_and_read();
    const std::size_t start = first_sound(heard, before);

    std::vector<std::pair<double, double>> ticks;  // (heard, told) in seconds
    for (const ArrivedEvent& e : events) {
      if (e.name != "player://position-tick" || e.stamp < start) continue;
      ticks.emplace_back(static_cast<double>(e.stamp - start) / testing::kRecordRate,
                         e.payload.find("positionSecs")->as_number());
    }
    ASSERT_GE(ticks.size(), 4u);
    for (const auto& [at, told] : ticks) {
      // The recorder reads the monitor in 20 ms pieces, and a loaded machine delays an event.
      EXPECT_NEAR(told, at, 0.15) << "a tick " << at << " s into the sound";
    }
  });
}

// How many times the test sound server has rewound a sink for a stream that ran dry and then got
// data again, as its debug log tells.
std::size_t underrun_rewinds(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Requesting rewind due to end of underrun") != std::string::npos) ++count;
  }
  return count;
}

// On the sink that rewinds, the player's stream never runs dry while a track plays, as pacat's
// does on the same sink: each time it does, the server rewinds the sink for the data come late.
// Counted from Play until a second before the track's end (at its end the stream drains).
TEST(CliPlayback, OnASinkThatRewindsTheStreamRunsDryNoMoreThanPacats) {
  auto host = make_pulse_audio_host();
  if (!sound_server_or_skip(*host)) GTEST_SKIP() << "no sound server (scripts/test starts one)";
  const char* rewinding = std::getenv("ORVALIN_REWINDING_SINK");
  const char* log = std::getenv("ORVALIN_SOUND_SERVER_LOG");
  if (!rewinding || !log) GTEST_SKIP() << "no rewinding sink (scripts/sound-server.sh loads one)";
  testing::TempDir home;
  const auto music = music_in(home);
  const auto wav = testing::make_wav(home / "tono.wav", ToneSpec{4.0, 44100, 16, 2, "sine 1000", 0.5});
  testing::run_tool("flac --silent --force -o " + testing::quoted(music / "tono.flac") + " " + testing::quoted(wav));

  const std::size_t before_ours = underrun_rewinds(log);
  {
    Cli cli(home.path(), {}, {std::string("PULSE_SINK=") + rewinding});
    ASSERT_TRUE(cli.started());
    open_folder(cli, music);
    cli.call("player_play_tracks", R"({"trackIds":["tono.flac"],"startIndex":0,"shuffle":false})");
    EXPECT_TRUE(cli.wait_playing("tono.flac", 3.0));
    cli.call("player_pause");
    cli.finish();
  }
  const std::size_t ours = underrun_rewinds(log) - before_ours;
  const std::size_t before_peer = underrun_rewinds(log);
  testing::run_tool("pacat --device=" + std::string(rewinding) + " --file-format=wav " + testing::quoted(wav));
  const std::size_t peer = underrun_rewinds(log) - before_peer;
  // The log is the whole server's: the streams of suites running beside this one add their starts
  // and stops (a stream that runs dry while a track plays adds several a second).
  EXPECT_LE(ours, peer + 5) << "pacat: " << peer;
}

// A renderer whose sound becomes ready bit by bit, four times faster than it plays, as a track's
// first blocks come from its decoder: a tone.
class TrickleRenderer final : public AudioRenderer {
 public:
  explicit TrickleRenderer(StreamConfig config) : config_(config) {}
  void render(float* out, std::size_t frames) noexcept override { tone(out, frames); }
  std::size_t render_ready(float* out, std::size_t frames) noexcept override {
    const auto now = std::chrono::steady_clock::now();
    if (!first_) first_ = now;
    const double ready = 4.0 * config_.sample_rate * std::chrono::duration<double>(now - *first_).count();
    const std::size_t n = std::min<std::size_t>(frames, static_cast<std::size_t>(std::max(ready - double(done_), 0.0)));
    tone(out, n);
    return n;
  }

 private:
  void tone(float* out, std::size_t frames) noexcept {
    for (std::size_t f = 0; f < frames; ++f, ++done_) {
      const float v = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * double(done_) / config_.sample_rate));
      for (std::size_t c = 0; c < config_.channels; ++c) *out++ = v;
    }
  }
  StreamConfig config_;
  std::optional<std::chrono::steady_clock::time_point> first_;
  std::uint64_t done_ = 0;
};

// The stream starts on the sink that rewinds once its queue holds enough: started on the first
// bits of a sound still coming, the sink takes them at once and each bit after them ends an
// underrun. Set against pacat's start on the same sink.
TEST(CliPlayback, OnASinkThatRewindsAStreamFedBitByBitStartsOnceAsPacats) {
  const char* rewinding = std::getenv("ORVALIN_REWINDING_SINK");
  const char* log = std::getenv("ORVALIN_SOUND_SERVER_LOG");
  if (!rewinding || !log) GTEST_SKIP() << "no rewinding sink (scripts/sound-server.sh loads one)";
  // The host's connection is made while PULSE_SINK names the rewinding sink.
  const std::optional<std::string> was = std::getenv("PULSE_SINK") ? std::optional<std::string>(std::getenv("PULSE_SINK")) : std::nullopt;
  setenv("PULSE_SINK", rewinding, 1);
  auto host = make_pulse_audio_host();
  const auto config = host->default_config();
  if (was) {
    setenv("PULSE_SINK", was->c_str(), 1);
  } else {
    unsetenv("PULSE_SINK");
  }
  if (!sound_server_or_skip(*host)) GTEST_SKIP() << "no sound server (scripts/test starts one)";
  ASSERT_TRUE(config.has_value());
  testing::TempDir home;
  const auto wav = testing::make_wav(home / "tono.wav", ToneSpec{2.0, 44100, 16, 2, "sine 1000", 0.3});

  const std::size_t before_ours = underrun_rewinds(log);
  {
    auto stream = host->open_stream(*config, std::make_shared<TrickleRenderer>(*config), [](const std::string&) {});
    ASSERT_TRUE(stream.has_value());
    (*stream)->set_corked(false);
    std::this_thread::sleep_for(2s);  // playing: nothing to wait for but the time it plays
  }
  const std::size_t ours = underrun_rewinds(log) - before_ours;
  const std::size_t before_peer = underrun_rewinds(log);
  testing::run_tool("pacat --device=" + std::string(rewinding) + " --file-format=wav " + testing::quoted(wav));
  const std::size_t peer = underrun_rewinds(log) - before_peer;
  // The log is the whole server's: each stream that suites running beside this one start adds one.
  EXPECT_LE(ours, peer + 3) << "pacat: " << peer;
}

// The last track of a list stops as its sound ends, on either sink: a sink that renders ahead has
// taken all of it from the stream while it still plays.
TEST(CliPlayback, TheLastTrackStopsAsItsSoundEnds) {
  auto host = make_pulse_audio_host();
  if (!sound_server_or_skip(*host)) GTEST_SKIP() << "no sound server (scripts/test starts one)";
  on_each_sink(*host, [&](const SinkCase& sink, testing::TempDir& home, const std::filesystem::path& music) {
    testing::make_flac(music / "tono.flac", ToneSpec{2.0, 44100, 16, 2, "sine 1000", 0.5});
    const auto began = std::chrono::steady_clock::now();
    Cli cli(home.path(), [&] {
      return static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
    }, sink.env);
    ASSERT_TRUE(cli.started());
    open_folder(cli, music);
    // How long the sink takes to run dry varies from play to play: a few of them.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      const std::size_t played = cli.events().size();
      const auto asked = std::chrono::steady_clock::now();
      cli.call("player_play_tracks", R"({"trackIds":["tono.flac"],"startIndex":0,"shuffle":false})");
      ASSERT_TRUE(testing::eventually([&] { return stop_after_playing(cli.events(), played).has_value(); }, 30s));
      const std::size_t stopped = *stop_after_playing(cli.events(), played);
      const double at = static_cast<double>(stopped) / 1000.0 - std::chrono::duration<double>(asked - began).count();
      // The sound starts up to 50 ms after Play; the stop is told at the engine's next look after
      // it is heard, a quarter of a second at most, and a loaded machine delays an event.
      EXPECT_GE(at, 2.0);
      EXPECT_LE(at, 2.6);
    }
  });
}

// The adjustments set before the first track of a new program are those its first samples play
// with, flat or not: a pure side tone comes out at one level from its first frame, flat at the
// file's own.
TEST(CliPlayback, TheFirstSamplesOfANewProgramPlayWithTheAdjustmentsSetBeforeThem) {
  auto host = make_pulse_audio_host();
  if (!sound_server_or_skip(*host)) GTEST_SKIP() << "no sound server (scripts/test starts one)";
  struct Case {
    const char* what;
    const char* regolazioni;
    double volume;
    std::optional<double> level;  // the left channel's RMS, when known
  };
  const std::vector<Case> cases = {
      {"flat", R"({"spazialita":0,"bassi":0,"chiarezza":0,"livello":false})", 0.5, 0.3536},  // 0.5 / sqrt(2)
      {"strongest", R"({"spazialita":100,"bassi":100,"chiarezza":100,"livello":false})", 0.2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir home;
    const auto music = home / "Musica";
    std::filesystem::create_directories(music);
    testing::make_flac(music / "side.flac", ToneSpec{1.0, 44100, 16, 2, "sine 1000 0 0 sine 1000 0 50", c.volume});
    testing::Recording rec(*host->default_device_name() + ".monitor", home / "heard.raw");
    ASSERT_TRUE(rec.started());
    ASSERT_TRUE(rec.wait_for_data());
    std::vector<std::size_t> starts;
    for (int round = 0; round < 3; ++round) {
      Cli cli(home.path());
      ASSERT_TRUE(cli.started());
      cli.send(R"({"dialog":[")" + music.string() + R"("]})");
      cli.call("set_music_folder");
      cli.call("scan_library");
      EXPECT_NE(cli.call("player_set_audio_dsp", std::string(R"({"regolazioni":)") + c.regolazioni + "}").find(R"("ok":null)"),
                std::string::npos);
      starts.push_back(rec.frames_so_far());
      cli.call("player_play_tracks", R"({"trackIds":["side.flac"],"startIndex":0,"shuffle":false})");
      EXPECT_TRUE(cli.wait_playing("side.flac", 0.5));
      cli.call("player_pause");
      cli.finish();
    }
    const std::vector<float> heard = rec.stop_and_read();
    for (std::size_t start : starts) {
      SCOPED_TRACE(start);
      const std::size_t first = first_sound(heard, start, 0.01f);
      ASSERT_LT(2 * (first + 8192), heard.size());
      auto left_rms = [&](std::size_t from, std::size_t frames) {
        double sum = 0;
        for (std::size_t f = from; f < from + frames; ++f) sum += double(heard[2 * f]) * heard[2 * f];
        return std::sqrt(sum / double(frames));
      };
      const double later = left_rms(first + 4096, 4096);
      EXPECT_NEAR(left_rms(first, 1024), later, later * 0.03) << "the first 1,024 frames against those after";
      if (c.level) {
        EXPECT_NEAR(later, *c.level, 0.01);
      }
    }
  }
}

}  // namespace
}  // namespace orvalin
