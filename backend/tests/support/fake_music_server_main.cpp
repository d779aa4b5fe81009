// The loopback music server as a program of its own, for the window tests: a signed-in account
// with a small library, a plan with reserved access, a storage quota nearly full, no favourites,
// three days of listening history, the playlists made while it runs and the remote-control
// service. Prints its base address, then those of the identity server, the release endpoint and
// the lyrics service, one a line, and serves until SIGTERM or SIGINT. SIGUSR1 makes the lyrics
// service refuse connections, SIGUSR2 brings it back on the same port. "--remote-hold-ms=N" caps
// the waiting heartbeats; "--stream-file=PATH" serves that audio file as every track's stream,
// as a PUT of it on "/e2e/stream" does; a PUT of a number on "/e2e/remote-answer-ms" makes the
// remote-control service answer every call that many milliseconds after handling it.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_identity_server.hpp"
#include "fake_lrclib.hpp"
#include "fake_music_server.hpp"
#include "fake_song_shelf.hpp"
#include "fake_playlists.hpp"

namespace {

std::string iso_utc(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string track(int i) {
  const std::string n = std::to_string(i);
  return R"({"id":"srv-)" + n + R"(","title":"Brano del server )" + n + R"(","artist":"Artista )" +
         std::to_string(i % 3) + R"(","album":"Album","durationSecs":180,"cover":null})";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono;
  using orvalin::testing::FakeMusicServer;
  using orvalin::testing::ScriptedReply;

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGUSR1);
  sigaddset(&stop, SIGUSR2);
  // Blocked before the server's threads start, so that they inherit the mask and sigwait gets it.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  FakeMusicServer server;
  server.route("POST", "/api/auth/login", ScriptedReply::json(R"({"token":"e2e-token"})"));
  std::vector<std::string> tracks;
  for (int i = 1; i <= 12; ++i) tracks.push_back(track(i));
  // The library list, which the search and the uploads add to.
  orvalin::testing::FakeSongShelf shelf(server, tracks);
  // Large uploads (the benchmark's) are not kept twice in the request log.
  server.limit_logged_bodies(1 << 16);

  FakeMusicServer::Account account;
  account.usage =
      R"({"scope":"own","usedBytes":996147200,"quotaBytes":1073741824,"readOnly":true,"graceUntil":"2026-03-05T12:00:00Z"})";
  // Anchored on the local day rather than on now, so that no entry crosses a midnight whatever the
  // hour the run starts at: today's near now, the older ones at noon of their day.
  const auto now = system_clock::now();
  const std::time_t now_t = system_clock::to_time_t(now);
  std::tm day{};
  localtime_r(&now_t, &day);
  day.tm_hour = day.tm_min = day.tm_sec = 0;
  day.tm_isdst = -1;
  const auto midnight = system_clock::from_time_t(std::mktime(&day));
  const auto today = std::max(now, midnight + minutes(10));
  const auto noon_before = [&](int days) { return midnight - hours(24 * days) + hours(12); };
  std::string history = "[";
  const int days[] = {0, 0, 1, 3};
  for (int k = 0; k < 4; ++k) {
    const auto at = (days[k] == 0 ? today : noon_before(days[k])) - minutes(5 * k);
    history += (k ? "," : "") + std::string(R"({"trackId":"srv-)") + std::to_string(k + 1) + R"(","at":")" +
               iso_utc(at) + "\"}";
  }
  // One the library does not hold, shown from its own title.
  history += R"(,{"trackId":"altrove","at":")" + iso_utc(noon_before(3)) + R"(","title":"Ascoltato altrove","artist":"Ospite"}])";
  account.history = history;
  // The Home suite runs its own copy with listening statistics to show.
  if (const char* stats = std::getenv("ORVALIN_FAKE_STATS")) account.stats = stats;
  server.serve_account(account);
  orvalin::testing::FakePlaylists playlists;
  playlists.attach(server);
  // The window tests hand over one audio file (PUT "/e2e/stream"), served then as every track's
  // stream, shared by every answer rather than copied. Handlers run on the server's threads at
  // once, so the file has a lock of its own.
  struct Stream {
    std::mutex mutex;
    std::shared_ptr<const std::string> bytes;
  };
  auto stream = std::make_shared<Stream>();
  server.add_handler([stream](const orvalin::testing::LoggedRequest& r) -> std::optional<ScriptedReply> {
    std::lock_guard lock(stream->mutex);
    if (r.method == "PUT" && r.target == "/e2e/stream") {
      stream->bytes = std::make_shared<const std::string>(r.body);
      return ScriptedReply::status_only(204);
    }
    if (r.method == "GET" && r.target.rfind("/api/library/stream/", 0) == 0 && stream->bytes && !stream->bytes->empty()) {
      ScriptedReply audio;
      audio.content_type = "audio/mpeg";
      audio.large_body = stream->bytes;
      return audio;
    }
    return std::nullopt;
  });

  long hold_ms = 20'000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--remote-hold-ms=", 0) == 0) hold_ms = std::stol(arg.substr(17));
    if (arg.rfind("--stream-file=", 0) == 0) {
      std::ifstream in(arg.substr(14), std::ios::binary);
      std::lock_guard lock(stream->mutex);
      stream->bytes = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  server.serve_remote(milliseconds(hold_ms));

  // The identity server of the device-code sign-in, the release endpoint and the lyrics service,
  // each under its own address: the second, third and fourth lines.
  orvalin::testing::FakeIdentityServer identity("mario");
  orvalin::testing::FakeReleaseServer release;
  orvalin::testing::FakeLrcLib lyrics;
  orvalin::testing::add_window_run_tracks(lyrics);

  std::printf("%s\n%s\n%s\n%s\n", server.base_url().c_str(), identity.base_url().c_str(), release.base_url().c_str(),
              lyrics.api_root().c_str());
  std::fflush(stdout);
  for (;;) {
    int sig = 0;
    sigwait(&stop, &sig);
    if (sig == SIGUSR1) lyrics.refuse();
    else if (sig == SIGUSR2) lyrics.serve();
    else return 0;
  }
}
