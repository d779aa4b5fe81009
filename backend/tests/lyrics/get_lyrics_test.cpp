// get_lyrics against the loopback lyrics service, on a temporary data folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <thread>

#include "fake_lrclib.hpp"
#include "fake_music_server.hpp"
#include "lyrics/lrclib_lookup.hpp"
#include "lyrics/lyrics_commands.hpp"
#include "model/json/json.hpp"
#include "short_idle_limit.hpp"
#include "silent_server.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using testing::FakeLrcLib;
using testing::ScriptedReply;

constexpr const char* kSynced = R"([00:01.00]uno\n[00:02.00]due)";

std::string record(const std::string& plain, const std::string& synced, const std::string& instrumental = "false") {
  return R"({"id":7,"trackName":"T","artistName":"A","albumName":"X","duration":185,"instrumental":)" + instrumental +
         R"(,"plainLyrics":)" + plain + R"(,"syncedLyrics":)" + synced + "}";
}

class GetLyrics : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir.path() / "lyrics_cache.json"; }
  std::string file_text() const { return testing::file_text(file()); }

  // The answer as the page gets it: compact JSON, or the error text.
  std::string ask(const std::string& id = "t1", double secs = 185) {
    auto r = get_lyrics(state, dirs, service.api_root(), id, "T", "A", secs);
    return r ? json::write_compact(*r) : "error: " + r.error().display();
  }
  std::size_t requests() const { return service.requests().size(); }

  FakeLrcLib service;
  testing::TempDir dir;
  FolderDataDirs dirs{dir.path()};
  LyricsState state;
};

TEST_F(GetLyrics, CachedEntriesThatAreFinalAnswerWithoutARequest) {
  struct Row {
    const char* what;
    OptionalLyrics entry;
    bool asks;
  };
  const Row rows[] = {
      {"none", std::nullopt, false},
      {"synced", Lyrics{std::nullopt, "[00:01.00]x", false}, false},
      {"plain, checked", Lyrics{"words", std::nullopt, true}, false},
      {"plain, not checked (older layout)", Lyrics{"words", std::nullopt, false}, true},
  };
  service.add({"T", "A", 185, record("\"plain\"", std::string("\"") + kSynced + "\"")});
  for (const Row& row : rows) {
    state.cache = {{"t1", row.entry}};
    const std::size_t before = requests();
    const std::string answer = ask();
    EXPECT_EQ(requests() > before, row.asks) << row.what;
    if (!row.asks) {
      EXPECT_EQ(answer, json::write_compact(row.entry)) << row.what;
    }
  }
  // The one that asked found synchronised lyrics, which replace the plain text.
  EXPECT_EQ(state.cache.at("t1"), (Lyrics{"plain", "[00:01.00]uno\n[00:02.00]due", true}));
}

TEST_F(GetLyrics, ExactMatchIsAskedWithTheTrackAndTheClientsOwnName) {
  service.add({"Via  del Mare & co", " Artista ", 186, record("\"p\"", "null")});
  auto r = get_lyrics(state, dirs, service.api_root(), "t", "Via  del Mare & co", " Artista ", 185.5);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Lyrics{"p", std::nullopt, true}));
  EXPECT_EQ(service.queries("/api/get"),
            std::vector<std::string>{"track_name=Via++del+Mare+%26+co&artist_name=+Artista+&duration=186"});
  EXPECT_TRUE(service.queries("/api/search").empty());
  EXPECT_EQ(service.requests().at(0).header("user-agent"), lyrics_user_agent());
  EXPECT_TRUE(lyrics_user_agent().starts_with("Marnovik/1.0 (+http")) << lyrics_user_agent();
  EXPECT_TRUE(lyrics_user_agent().ends_with(")"));
}

TEST_F(GetLyrics, DurationIsRoundedHalfAwayAndSaturated) {
  struct Row {
    double secs;
    std::int64_t sent;
  };
  const Row rows[] = {{185.5, 186},
                      {185.4, 185},
                      {-0.5, -1},
                      {0, 0},
                      {1e300, std::numeric_limits<std::int64_t>::max()},
                      {-1e300, std::numeric_limits<std::int64_t>::min()},
                      {std::numeric_limits<double>::quiet_NaN(), 0},
                      {9223372036854775807.0, std::numeric_limits<std::int64_t>::max()}};
  for (const Row& row : rows) EXPECT_EQ(duration_param(row.secs), row.sent) << row.secs;
  ask("zero", 0);
  EXPECT_TRUE(service.queries("/api/get").at(0).ends_with("&duration=0"));
  ask("huge", 1e300);
  EXPECT_TRUE(service.queries("/api/get").at(1).ends_with("&duration=9223372036854775807"));
}

TEST_F(GetLyrics, NothingFoundIsStoredAsNone) {
  EXPECT_EQ(ask(), "null");
  EXPECT_EQ(service.queries("/api/search"), std::vector<std::string>{"track_name=T&artist_name=A"});
  EXPECT_EQ(state.cache.at("t1"), std::nullopt);
  EXPECT_EQ(file_text(), "{\n  \"entries\": {\n    \"t1\": null\n  }\n}");
  // Known to have none: not asked again, even once the service has lyrics.
  service.add({"T", "A", 185, record("\"p\"", "null")});
  EXPECT_EQ(ask(), "null");
  EXPECT_EQ(requests(), 2u);
}

TEST_F(GetLyrics, WhatTheExactMatchAnswersDecidesWhetherTheSearchFollows) {
  struct Row {
    const char* what;
    ScriptedReply get;
    std::string expected;
    bool searched;
  };
  const std::string search = "[" + record("\"from search\"", "null") + "]";
  const Row rows[] = {
      {"instrumental", ScriptedReply::json(record("\"words\"", "null", "true")), R"({"plain":"from search","synced":null,"synced_checked":true})", true},
      {"instrumental null", ScriptedReply::json(record("\"words\"", "null", "null")), R"({"plain":"words","synced":null,"synced_checked":true})", false},
      {"blank synced, plain kept untrimmed", ScriptedReply::json(record("\" words \\n\"", "\"   \"")),
       R"({"plain":" words \n","synced":null,"synced_checked":true})", false},
      {"no keys at all", ScriptedReply::json("{}"), R"({"plain":"from search","synced":null,"synced_checked":true})", true},
      {"404", ScriptedReply::status_only(404), R"({"plain":"from search","synced":null,"synced_checked":true})", true},
      {"403", ScriptedReply::json(record("\"words\"", "null"), 403), R"({"plain":"from search","synced":null,"synced_checked":true})", true},
  };
  service.script("/api/search", ScriptedReply::json(search));
  int n = 0;
  for (const Row& row : rows) {
    service.script("/api/get", row.get);
    const std::string id = "t" + std::to_string(n++);
    const std::size_t before = service.queries("/api/search").size();
    EXPECT_EQ(ask(id), row.expected) << row.what;
    EXPECT_EQ(service.queries("/api/search").size() > before, row.searched) << row.what;
  }
}

TEST_F(GetLyrics, TheSearchPrefersTheFirstSynchronisedRecord) {
  struct Row {
    const char* what;
    ScriptedReply search;
    std::string expected;
  };
  const Row rows[] = {
      {"second has synced", ScriptedReply::json("[" + record("\"one\"", "null") + "," + record("\"two\"", "\"[00:01.00]two\"") + "]"),
       R"({"plain":"two","synced":"[00:01.00]two","synced_checked":true})"},
      {"instrumental skipped", ScriptedReply::json("[" + record("\"x\"", "\"[00:01.00]x\"", "true") + "," + record("\"y\"", "null") + "]"),
       R"({"plain":"y","synced":null,"synced_checked":true})"},
      {"empty list", ScriptedReply::json("[]"), "null"},
      {"404", ScriptedReply::status_only(404), "null"},
  };
  int n = 0;
  for (const Row& row : rows) {
    service.script("/api/search", row.search);
    const std::string id = "s" + std::to_string(n++);
    EXPECT_EQ(ask(id), row.expected) << row.what;
    EXPECT_TRUE(state.cache.contains(id)) << row.what;
  }
}

TEST_F(GetLyrics, AServiceThatCannotBeReachedStoresNothing) {
  const std::string root = service.api_root();
  service.refuse();
  auto r = get_lyrics(state, dirs, root, "t1", "T", "A", 185);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("errore di rete: error sending request for url (" + root + "/get?"))
      << r.error().display();
  EXPECT_TRUE(state.cache.empty());
  EXPECT_FALSE(std::filesystem::exists(file()));

  // Back again: the exact match is asked anew, and a search that gets no response fails too.
  service.serve();
  service.script("/api/search", ScriptedReply::json("[]"));
  EXPECT_EQ(ask(), "null");
  EXPECT_EQ(service.queries("/api/get").size(), 1u);  // none reached it while refused

  auto bad_root = get_lyrics(state, dirs, "not an address", "t2", "T", "A", 1);
  ASSERT_FALSE(bad_root);
  EXPECT_TRUE(bad_root.error().display().starts_with("errore di rete: ")) << bad_root.error().display();
  EXPECT_FALSE(state.cache.contains("t2"));
}

// A reply cut short, a refusal for the moment or a page that is not the service's JSON says
// nothing about the track: the Network text, nothing kept, and the track asked again later.
TEST_F(GetLyrics, AFailingServiceIsANetworkFailureAndStoresNothing) {
  ScriptedReply cut = ScriptedReply::json(R"({"plainLyrics":)");
  cut.cut_after_head = true;
  ScriptedReply html = ScriptedReply::json("<html><body>Bad gateway</body></html>");
  html.content_type = "text/html";
  struct Row {
    const char* what;
    ScriptedReply reply;
    std::string error;  // how the text goes on after "errore di rete: ", up to the address
  };
  const std::vector<Row> rows = {
      {"cut after the head", cut, ""},
      {"429", ScriptedReply::json(R"({"message":"slow down"})", 429), "HTTP status client error (429 Too Many Requests) for url ("},
      {"500", ScriptedReply::json(record("\"words\"", "null"), 500), "HTTP status server error (500 Internal Server Error) for url ("},
      {"503 without a body", ScriptedReply::status_only(503), "HTTP status server error (503 Service Unavailable) for url ("},
      {"HTML page", html, "error decoding response body"},
      {"JSON of another shape", ScriptedReply::json(R"([{"plainLyrics":5}])"), "error decoding response body"},
  };
  service.add({"T", "A", 185, record("\"words\"", "null")});
  for (const Row& row : rows) {
    for (const std::string path : {"/api/get", "/api/search"}) {
      SCOPED_TRACE(std::string(row.what) + " at " + path);
      if (path == "/api/search") service.script("/api/get", ScriptedReply::status_only(404));
      service.script(path, row.reply);
      const std::size_t searched = service.queries("/api/search").size();
      const std::string answer = ask("t9");
      EXPECT_TRUE(answer.starts_with("error: errore di rete: " + row.error)) << answer;
      if (row.error.ends_with("(")) {
        EXPECT_TRUE(answer.starts_with("error: errore di rete: " + row.error + service.api_root() + path.substr(4) + "?")) << answer;
      }
      if (path == "/api/get") {
        EXPECT_EQ(service.queries("/api/search").size(), searched) << "no search after a failed /get";
      }
      EXPECT_FALSE(state.cache.contains("t9"));
      EXPECT_FALSE(std::filesystem::exists(file()));

      // The service recovers: the track is looked up again and its lyrics kept.
      service.unscript("/api/get");
      service.unscript("/api/search");
      EXPECT_EQ(ask("t9"), R"({"plain":"words","synced":null,"synced_checked":true})");
      state.cache.clear();
      std::filesystem::remove(file());
    }
  }
}

TEST_F(GetLyrics, AServiceThatNeverAnswersIsGivenUpAfterTheIdleLimit) {
  testing::SilentServer silent;
  const testing::ShortIdleLimit idle(std::chrono::milliseconds(300));
  auto call = std::async(std::launch::async, [&] { return get_lyrics(state, dirs, silent.base_url() + "/api", "t1", "T", "A", 185); });
  const bool gave_up = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  silent.stop();  // ends the lookup where the limit did not
  EXPECT_TRUE(gave_up) << "the idle limit gave up";
  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("errore di rete: error sending request for url (")) << r.error().display();
  EXPECT_TRUE(state.cache.empty());
}

// Every byte comes within the idle limit, far too few of them to be an answer.
TEST_F(GetLyrics, AReplyThatTricklesEndsAtTheSpeedFloorAndStoresNothing) {
  testing::FakeMusicServer trickling;
  ScriptedReply drip = ScriptedReply::json(record("\"words\"", "null"));
  drip.drip = std::chrono::milliseconds(100);
  trickling.add_handler([drip](const testing::LoggedRequest&) { return std::optional<ScriptedReply>(drip); });
  const testing::ShortSpeedFloorWindow window(std::chrono::milliseconds(400));
  auto r = get_lyrics(state, dirs, trickling.base_url() + "/api", "t1", "T", "A", 185);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("errore di rete: request or response body error for url (")) << r.error().display();
  EXPECT_TRUE(r.error().display().ends_with("): transfer too slow")) << r.error().display();
  EXPECT_TRUE(state.cache.empty());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(GetLyrics, NothingFoundConfirmsAnOlderText) {
  testing::write_file(file(), R"({"entries":{"old":"parole vecchie","gone":null}})");
  auto loaded = new_lyrics_state(dirs);
  // Converted at start, the file itself still in the older layout.
  EXPECT_EQ(loaded->cache.at("old"), (Lyrics{"parole vecchie", std::nullopt, false}));
  EXPECT_EQ(file_text(), R"({"entries":{"old":"parole vecchie","gone":null}})");

  auto r = get_lyrics(*loaded, dirs, service.api_root(), "old", "T", "A", 185);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Lyrics{"parole vecchie", std::nullopt, true}));
  EXPECT_EQ(file_text(),
            "{\n  \"entries\": {\n    \"gone\": null,\n    \"old\": {\n      \"plain\": \"parole vecchie\",\n"
            "      \"synced\": null,\n      \"synced_checked\": true\n    }\n  }\n}");
  // Confirmed: answered from the cache from now on.
  const std::size_t before = requests();
  EXPECT_TRUE(get_lyrics(*loaded, dirs, service.api_root(), "old", "T", "A", 185));
  EXPECT_EQ(requests(), before);
}

TEST_F(GetLyrics, ABrokenFileStartsEmptyAndIsOverwrittenByTheNextLookup) {
  testing::write_file(file(), "{\"entries\": {\"a\": tr");
  auto loaded = new_lyrics_state(dirs);
  EXPECT_TRUE(loaded->cache.empty());
  service.add({"T", "A", 185, record("\"p\"", "null")});
  ASSERT_TRUE(get_lyrics(*loaded, dirs, service.api_root(), "t1", "T", "A", 185));
  EXPECT_EQ(load_lyrics_cache(file()), loaded->cache);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "lyrics_cache.json.tmp"));
}

TEST_F(GetLyrics, AFailedWriteIsIgnoredAndAnUnresolvablePathFails) {
  // A folder where the file should be: the write fails, the answer stands.
  std::filesystem::create_directories(file());
  service.add({"T", "A", 185, record("\"p\"", "null")});
  EXPECT_EQ(ask(), R"({"plain":"p","synced":null,"synced_checked":true})");

  struct Unresolvable : DataDirs {
    AppResult<std::filesystem::path> roaming_dir() const override { return unexpected(AppError::shell("unknown path")); }
    AppResult<std::filesystem::path> local_dir() const override { return unexpected(AppError::shell("unknown path")); }
  } nowhere;
  auto r = get_lyrics(state, nowhere, service.api_root(), "t2", "T", "A", 185);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), AppError::shell("unknown path").display());
  EXPECT_TRUE(state.cache.contains("t2"));  // the map was updated before the path was asked for
}

TEST_F(GetLyrics, TwoOverlappingLookupsOfOneTrackLeaveOneEntry) {
  service.add({"T", "A", 185, record("\"p\"", std::string("\"") + kSynced + "\"")});
  auto slow = ScriptedReply::json(record("\"p\"", std::string("\"") + kSynced + "\""));
  slow.delay = std::chrono::milliseconds(200);
  service.script("/api/get", slow);
  std::string first, second;
  std::thread a([&] { first = ask(); });
  std::thread b([&] { second = ask(); });
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(service.queries("/api/get").size(), 2u);  // both asked: no lock is held while asking
  EXPECT_EQ(state.cache.size(), 1u);
  EXPECT_EQ(load_lyrics_cache(file()), state.cache);
}

}  // namespace
}  // namespace orvalin
