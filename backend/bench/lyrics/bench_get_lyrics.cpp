// get_lyrics through the dispatcher against the loopback lyrics service: a miss next to curl
// sending the same request on a new handle (the floor, as each lookup has a client of its own), a
// cache hit next to that miss, and a miss over a cache of 5,000 entries next to one over an empty
// cache (the whole file is rewritten under the lock).
#include <curl/curl.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "bench_size.hpp"
#include "dispatch_call.hpp"
#include "fake_lrclib.hpp"
#include "lyrics/lrclib_lookup.hpp"
#include "lyrics/lyrics_state.hpp"
#include "model/json/json.hpp"
#include "paired_timing.hpp"
#include "net/http_client.hpp"
#include "temp_dir.hpp"

namespace {

using namespace orvalin;
using bench::median;
using bench::seconds;

// The loop over the big cache runs kRounds / 4 times, 50 rounds for 200 and 2 for 8. Keep this at
// 4 or more, as median reads an element and needs at least one sample.
const int kRounds = orvalin::bench::size(200, 8);
const int kBigCache = orvalin::bench::size(5000, 100);
constexpr const char* kTitle = "Canzone del testo";
constexpr const char* kArtist = "Voce di prova";

// Returning the full byte count tells libcurl that the body was taken; a smaller count would end
// the transfer with a write error.
std::size_t drop(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// A song of about 40 lines, as LRCLIB sends it.
std::string song() {
  std::string synced, plain;
  for (int i = 0; i < 40; ++i) {
    char stamp[16];
    // Lines are 5 seconds apart: i = 39 is 195 s and gives "[03:15.39]", which fits the buffer
    // with its terminator.
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d.%02d]", i * 5 / 60, i * 5 % 60, i % 100);
    const std::string line = "Una riga della canzone numero " + std::to_string(i) + ", quasi cantata";
    // The separator is a backslash and an n, not a line break, because the text is pasted into a
    // JSON string below.
    synced += std::string(i ? "\\n" : "") + stamp + line;
    plain += std::string(i ? "\\n" : "") + line;
  }
  return R"({"id":1,"trackName":"Canzone del testo","artistName":"Voce di prova","albumName":"Prove","duration":200,)"
         R"("instrumental":false,"plainLyrics":")" + plain + R"(","syncedLyrics":")" + synced + "\"}";
}

struct Setup {
  testing::TempDir home;
  testing::FakeLrcLib service;
  std::unique_ptr<Application> app;
  std::shared_ptr<LyricsState> lyrics = std::make_shared<LyricsState>();
  Lyrics sample;

  Setup() {
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    ::setenv("ORVALIN_TEST_HOOKS", "1", 1);
    ::setenv("ORVALIN_TEST_LRCLIB_URL", service.api_root().c_str(), 1);
    service.add({kTitle, kArtist, 200, song()});
    app = std::make_unique<Application>(Platform{});
    // The state is shared with the application, so the benchmark can fill and empty the very cache
    // that the command uses.
    app->states().manage(lyrics);
  }

  // Only the track id changes between calls, and it is the cache key: a new id is a miss, a known
  // one a hit. It goes into the JSON text as it is, so it must need no escaping.
  Answer ask(const std::string& id) {
    json::Value args = json::parse_text(R"({"trackId":")" + id + R"(","title":")" + kTitle + R"(","artist":")" +
                                        kArtist + R"(","durationSecs":200.2})")
                           .value();
    return bench::dispatch_and_wait(*app, "get_lyrics", std::move(args));
  }

  // A miss of a fresh id over a cache of `entries` others.
  double miss(int round, std::size_t entries) {
    {
      // This lock ends with its block, before ask, since the command needs the same mutex for its
      // own work on the cache.
      std::lock_guard lock(lyrics->mutex);
      // Refilling depends on the count alone and stays outside the timed part. Rounds of the same
      // size reuse the entries; when big and empty rounds alternate, each one rebuilds or clears
      // the cache.
      if (lyrics->cache.size() != entries) {
        lyrics->cache.clear();
        for (std::size_t i = 0; i < entries; ++i) lyrics->cache.emplace("altro-" + std::to_string(i), sample);
      }
    }
    const std::string id = "miss-" + std::to_string(entries) + "-" + std::to_string(round);
    const double t = seconds([&] {
      Answer a = ask(id);
      // An answer of "null" carries no lyrics, so it counts as a failure too. A failed round is
      // reported, but its time stays among the samples.
      if (!a.ok || a.text == "null") std::fprintf(stderr, "miss failed: %s\n", a.text.c_str());
    });
    std::lock_guard lock(lyrics->mutex);
    // Taking the new entry out brings the cache back to `entries`, so the next round of this size
    // starts from the same count.
    lyrics->cache.erase(id);
    return t;
  }
};

}  // namespace

int main() {
  Setup s;
  const std::string url = s.service.api_root() + "/get?" +
                          query_string({{"track_name", kTitle}, {"artist_name", kArtist}, {"duration", "200"}});
  const std::string agent = lyrics_user_agent();
  const auto floor = [&] {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Without a write function libcurl would print the body to standard output, among the results.
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &drop);
    if (curl_easy_perform(e) != CURLE_OK) std::fprintf(stderr, "curl failed\n");
    // Cleaning up the handle closes its connection, so the next call has to connect again.
    curl_easy_cleanup(e);
  };

  // The sample entry the big cache is filled with: what a lookup stores.
  s.ask("sample");
  s.sample = *s.lyrics->cache.at("sample");
  s.lyrics->cache.clear();

  std::vector<double> ours, curl, hits, big, lookup;
  // Ten untimed rounds warm both paths. Their negative numbers give ids such as "miss-0--1", which
  // no timed round uses.
  for (int i = 0; i < 10; ++i) {
    s.miss(-1 - i, 0);
    floor();
  }
  for (int i = 0; i < kRounds; ++i) {
    curl.push_back(seconds(floor));
    ours.push_back(s.miss(i, 0));
    // The direct lookup skips the dispatcher and the cache, so its distance from the full miss
    // shows what those add.
    lookup.push_back(seconds([&] {
      if (!lookup_lrclib(s.service.api_root(), kTitle, kArtist, 200.2)) std::fprintf(stderr, "lookup failed\n");
    }));
  }
  // The first call stores the entry untimed; the calls in the loop then find it in the cache.
  s.ask("hit");
  for (int i = 0; i < kRounds; ++i) {
    hits.push_back(seconds([&] {
      if (!s.ask("hit").ok) std::fprintf(stderr, "hit failed\n");
    }));
  }
  std::vector<double> empty_again;
  for (int i = 0; i < kRounds / 4; ++i) {
    big.push_back(s.miss(i, kBigCache));
    // The empty cache is timed again here, in turn with the big one, so that b - e compares
    // neighbouring rounds. Starting at kRounds keeps these ids apart from those of the first loop.
    empty_again.push_back(s.miss(kRounds + i, 0));
  }

  const double o = median(ours), c = median(curl), h = median(hits), b = median(big), e = median(empty_again);
  const double l = median(lookup);
  std::printf("get_lyrics miss through the dispatcher (median of %d): %.3f ms\n", kRounds, o * 1e3);
  std::printf("curl, the same request on a new handle:              %.3f ms\n", c * 1e3);
  std::printf("miss / curl: %.2fx (target at most 1.5x)\n", o / c);
  std::printf("the lookup alone (client, request, reading): %.3f ms, / curl: %.2fx; the rest is the cache file's flushed write\n",
              l * 1e3, l / c);
  std::printf("cache hit: %.1f us (target under 1 ms); miss / hit: %.0fx\n", h * 1e6, o / h);
  std::printf("miss over %d cached entries: %.3f ms, over none: %.3f ms, extra %.3f ms (target at most 50 ms)\n",
              kBigCache, b * 1e3, e * 1e3, (b - e) * 1e3);
  // _Exit runs no destructors and need not flush the streams, so the printed lines must be written
  // out first.
  std::fflush(nullptr);
  std::_Exit(0);
}
