// The loopback music server as a program of its own, for the window tests: a signed-in account
// with a small library, a plan with reserved access, a storage quota nearly full, no favourites
// and three days of listening history. Prints its base address, then serves until SIGTERM or
// SIGINT. The remote-control service runs too; "--remote-hold-ms=N" caps its waiting heartbeats
// and "--stream-file=PATH" serves that audio file as every track's stream.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "fake_music_server.hpp"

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
  // Blocked before the server's threads start, so that they inherit the mask and sigwait gets it.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  FakeMusicServer server;
  server.route("POST", "/api/auth/login", ScriptedReply::json(R"({"token":"e2e-token"})"));
  std::string tracks = "[";
  for (int i = 1; i <= 12; ++i) tracks += (i > 1 ? "," : "") + track(i);
  server.route("GET", "/api/library/tracks", ScriptedReply::json(tracks + "]"));

  FakeMusicServer::Account account;
  account.usage =
      R"({"scope":"own","usedBytes":996147200,"quotaBytes":1073741824,"readOnly":true,"graceUntil":"2026-03-05T12:00:00Z"})";
  const auto now = system_clock::now();
  std::string history = "[";
  const int days[] = {0, 0, 1, 3};
  for (int k = 0; k < 4; ++k) {
    const auto at = now - hours(24 * days[k]) - minutes(5 * k);
    history += (k ? "," : "") + std::string(R"({"trackId":"srv-)") + std::to_string(k + 1) + R"(","at":")" +
               iso_utc(at) + "\"}";
  }
  // One the library does not hold, shown from its own title.
  history += R"(,{"trackId":"altrove","at":")" + iso_utc(now - hours(72)) + R"(","title":"Ascoltato altrove","artist":"Ospite"}])";
  account.history = history;
  server.serve_account(account);

  long hold_ms = 20'000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--remote-hold-ms=", 0) == 0) hold_ms = std::stol(arg.substr(17));
    if (arg.rfind("--stream-file=", 0) == 0) {
      std::ifstream in(arg.substr(14), std::ios::binary);
      ScriptedReply audio;
      audio.content_type = "audio/mpeg";
      audio.large_body = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      for (int t = 1; t <= 12; ++t) server.route("GET", "/api/library/stream/srv-" + std::to_string(t), audio);
    }
  }
  server.serve_remote(milliseconds(hold_ms));

  std::printf("%s\n", server.base_url().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
