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

// In this raw string the \n stays a backslash and an n, so the text can be spliced into a JSON
// body as an escape. Once the reply is decoded it is a real line break, which is why the expected
// values spell it in an ordinary string.
constexpr const char* kSynced = R"([00:01.00]uno\n[00:02.00]due)";

// Builds the JSON body of one lyrics record. All three arguments are pasted in as raw JSON, so a
// text must bring its own quotes ("\"p\"") and a missing one is the word null. This also lets a
// row put null where a boolean is expected.
std::string record(const std::string& plain, const std::string& synced, const std::string& instrumental = "false") {
  return R"({"id":7,"trackName":"T","artistName":"A","albumName":"X","duration":185,"instrumental":)" + instrumental +
         R"(,"plainLyrics":)" + plain + R"(,"syncedLyrics":)" + synced + "}";
}

// Gives each test its own loopback service, data folder and empty cache, so requests and stored
// entries can be counted from zero.
class GetLyrics : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir.path() / "lyrics_cache.json"; }
  std::string file_text() const { return testing::file_text(file()); }

  // The answer as the page gets it: compact JSON, or the error text.
  std::string ask(const std::string& id = "t1", double secs = 185) {
    // Title and artist are fixed, so the id serves only as the cache key: two ids put the same
    // question to the service, while a repeated id may be answered from the cache.
    auto r = get_lyrics(state, dirs, service.api_root(), id, "T", "A", secs);
    return r ? json::write_compact(*r) : "error: " + r.error().display();
  }
  // Counts requests to every path, so a lookup that goes on from the exact match to the search
  // adds two.
  std::size_t requests() const { return service.requests().size(); }

  FakeLrcLib service;
  testing::TempDir dir;
  // Initialised from dir, so it has to stay declared after it.
  FolderDataDirs dirs{dir.path()};
  LyricsState state;
};

// An entry is final when it is none, has synchronised lyrics, or has plain text already checked
// for them. Plain text that was not checked is the one case that goes back to the service.
TEST_F(GetLyrics, CachedEntriesThatAreFinalAnswerWithoutARequest) {
  struct Row {
    const char* what;
    OptionalLyrics entry;
    bool asks;
  };
  // The row that asks comes last, because the check after the loop reads the entry it leaves in
  // the cache.
  const Row rows[] = {
      {"none", std::nullopt, false},
      {"synced", Lyrics{std::nullopt, "[00:01.00]x", false}, false},
      {"plain, checked", Lyrics{"words", std::nullopt, true}, false},
      {"plain, not checked (older layout)", Lyrics{"words", std::nullopt, false}, true},
  };
  service.add({"T", "A", 185, record("\"plain\"", std::string("\"") + kSynced + "\"")});
  for (const Row& row : rows) {
    // Replaces the whole map, so nothing from the row before can answer this one.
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

// The names go out exactly as given: outer and double spaces survive as plus signs and the
// ampersand becomes %26. The 185.5 seconds are sent as 186, the duration the record is registered
// under, so the exact match hits and no search follows.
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

// Halves round away from zero (185.5 gives 186, -0.5 gives -1), NaN becomes 0, and values outside
// the 64-bit range stop at its ends.
TEST_F(GetLyrics, DurationIsRoundedHalfAwayAndSaturated) {
  struct Row {
    double secs;
    std::int64_t sent;
  };
  // The last row looks like the largest integer but isn't: the nearest double is 2^63, one above
  // it, so a plain cast would be out of range and the value has to be clamped.
  const Row rows[] = {{185.5, 186},
                      {185.4, 185},
                      {-0.5, -1},
                      {0, 0},
                      {1e300, std::numeric_limits<std::int64_t>::max()},
                      {-1e300, std::numeric_limits<std::int64_t>::min()},
                      {std::numeric_limits<double>::quiet_NaN(), 0},
                      {9223372036854775807.0, std::numeric_limits<std::int64_t>::max()}};
  for (const Row& row : rows) EXPECT_EQ(duration_param(row.secs), row.sent) << row.secs;
  // "zero" and "huge" are track ids. They must differ, since the first lookup stores an entry that
  // would otherwise answer the second without a request.
  ask("zero", 0);
  EXPECT_TRUE(service.queries("/api/get").at(0).ends_with("&duration=0"));
  ask("huge", 1e300);
  EXPECT_TRUE(service.queries("/api/get").at(1).ends_with("&duration=9223372036854775807"));
}

// When neither the exact match nor the search has the track, the answer is null and that result is
// stored as an entry of its own, distinct from an absent id.
TEST_F(GetLyrics, NothingFoundIsStoredAsNone) {
  EXPECT_EQ(ask(), "null");
  // The search carries the title and artist but no duration, so it can find recordings of another
  // length.
  EXPECT_EQ(service.queries("/api/search"), std::vector<std::string>{"track_name=T&artist_name=A"});
  EXPECT_EQ(state.cache.at("t1"), std::nullopt);
  EXPECT_EQ(file_text(), "{\n  \"entries\": {\n    \"t1\": null\n  }\n}");
  // Known to have none: not asked again, even once the service has lyrics.
  service.add({"T", "A", 185, record("\"p\"", "null")});
  EXPECT_EQ(ask(), "null");
  // One exact match and one search, both from the first call; the second call added nothing.
  EXPECT_EQ(requests(), 2u);
}

// Whatever keeps the exact match from giving lyrics, short of getting no response at all, leaves
// the answer to the search, whose lyrics are kept.
TEST_F(GetLyrics, WhatTheExactMatchAnswersDecidesWhetherTheSearchFollows) {
  // Rows that reach the search share the default expected answer, the scripted search result. Only
  // the rows settled by the exact match override it.
  struct Row {
    const char* what;
    ScriptedReply get;
    bool searched;
    std::string expected = R"({"plain":"from search","synced":"[00:01.00]found","synced_checked":true})";
  };
  ScriptedReply html = ScriptedReply::json("<html><body>Bad gateway</body></html>");
  html.content_type = "text/html";
  // Half a JSON object whose body breaks off after the head. A response did arrive, so this counts
  // as an unusable answer and not as an unreachable service.
  ScriptedReply cut = ScriptedReply::json(R"({"plainLyrics":)");
  cut.cut_after_head = true;
  // Several error rows carry a perfectly good record, which shows that the status is judged before
  // the body. A null instrumental flag counts as false, while true discards the words. Blank
  // synchronised text is dropped, yet the plain text beside it keeps its outer spaces.
  const std::vector<Row> rows = {
      {"instrumental", ScriptedReply::json(record("\"words\"", "null", "true")), true},
      {"instrumental null", ScriptedReply::json(record("\"words\"", "null", "null")), false,
       R"({"plain":"words","synced":null,"synced_checked":true})"},
      {"blank synced, plain kept untrimmed", ScriptedReply::json(record("\" words \\n\"", "\"   \"")), false,
       R"({"plain":" words \n","synced":null,"synced_checked":true})"},
      {"no keys at all", ScriptedReply::json("{}"), true},
      {"404", ScriptedReply::status_only(404), true},
      {"403", ScriptedReply::json(record("\"words\"", "null"), 403), true},
      {"500", ScriptedReply::json(record("\"words\"", "null"), 500), true},
      {"503 without a body", ScriptedReply::status_only(503), true},
      {"429", ScriptedReply::json(R"({"message":"slow down"})", 429), true},
      {"300 without Location", ScriptedReply::json(record("\"words\"", "null"), 300), true},
      {"redirect that is not followed", ScriptedReply::redirect("file:///etc/passwd"), true},
      {"HTML page", html, true},
      {"null", ScriptedReply::json("null"), true},
      {"empty body", ScriptedReply::json(""), true},
      {"wrong types", ScriptedReply::json(R"({"plainLyrics":5,"instrumental":"no"})"), true},
      {"a list", ScriptedReply::json("[" + record("\"words\"", "null") + "]"), true},
      {"cut after the head", cut, true},
  };
  service.script("/api/search", ScriptedReply::json("[" + record("\"from search\"", "\"[00:01.00]found\"") + "]"));
  int n = 0;
  for (const Row& row : rows) {
    service.script("/api/get", row.get);
    // A fresh id for each row; a repeated one would be answered from the cache and never reach the
    // scripted reply.
    const std::string id = "t" + std::to_string(n++);
    const std::size_t before = service.queries("/api/search").size();
    EXPECT_EQ(ask(id), row.expected) << row.what;
    EXPECT_EQ(service.queries("/api/search").size() > before, row.searched) << row.what;
    // "absent" keeps a missing entry apart from a stored none, which would print as null.
    EXPECT_EQ(state.cache.contains(id) ? json::write_compact(state.cache.at(id)) : "absent", row.expected) << row.what;
  }
  // Each lookup saves the whole map, so after the last row the file holds the entries of all rows.
  EXPECT_EQ(load_lyrics_cache(file()), state.cache);
}

// No record is registered for the exact match, so every row is decided by the search. A later
// record with synchronised lyrics beats an earlier plain one, instrumental records are passed over
// even if they have lyrics, and blank text counts as none.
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
      {"no record with lyrics", ScriptedReply::json("[" + record("null", "\"  \"") + "]"), "null"},
  };
  int n = 0;
  for (const Row& row : rows) {
    service.script("/api/search", row.search);
    const std::string id = "s" + std::to_string(n++);
    EXPECT_EQ(ask(id), row.expected) << row.what;
    // Holds for the null answers too: an empty search result is stored.
    EXPECT_TRUE(state.cache.contains(id)) << row.what;
  }
}

// Anyone can publish to the service: a record far longer than any song is no lyrics, and it must
// not reach the page or the cache.
TEST_F(GetLyrics, ARecordOfOverlongLyricsIsNothingFound) {
  std::string lines;
  // Treats i as hundredths of a second, so 6123 becomes [01:01.23]. The 200000 lines come to
  // several megabytes, far above the 128 KiB limit checked below.
  for (int i = 0; i < 200000; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d.%02d]", i / 6000 % 100, i / 100 % 60, i % 100);
    lines += std::string(stamp) + "riga " + std::to_string(i) + "\\n";
  }
  // Only the synchronised text is too long. The short plain text is not used in its place: the
  // record is refused as a whole.
  const std::string huge = record("\"breve\"", "\"" + lines + "\"");
  service.add({"T", "A", 185, huge});
  const std::string answer = ask();
  // Compares just the start, so a failure prints 200 characters and the size instead of megabytes.
  EXPECT_EQ(answer.substr(0, 200), "null") << answer.size() << " bytes";
  EXPECT_EQ(service.queries("/api/search").size(), 1u);
  EXPECT_TRUE(state.cache.contains("t1") && !state.cache.at("t1"));
  // A single null entry fits well within 100 bytes, so this shows that none of the long text was
  // written.
  EXPECT_LT(std::filesystem::file_size(file()), 100u);

  // Skipped in a search like an instrumental record.
  service.script("/api/search", ScriptedReply::json("[" + huge + "," + record("\"seconda\"", "null") + "]"));
  // The exact match still returns the huge record for this new id, so the answer can only come
  // from the second search result.
  EXPECT_EQ(ask("t2"), R"({"plain":"seconda","synced":null,"synced_checked":true})");

  // The limit is 131072 bytes and is itself allowed; each of the two texts is measured on its own.
  const std::string limit(128 * 1024, 'x');
  struct Row {
    const char* what;
    LrcLibTrack track;
    bool lyrics;
  };
  // In the second row the time stamp takes ten bytes, so ten are cut from the filler to land
  // exactly on the limit. The last row shows that length counts before blankness: 131073 spaces
  // refuse the record, though blank text would otherwise be ignored and the synchronised text is
  // fine.
  const Row rows[] = {
      {"plain at the limit", {limit, std::nullopt, false}, true},
      {"synced at the limit", {"p", "[00:01.00]" + limit.substr(10), false}, true},
      {"plain one byte over", {limit + "x", "[00:01.00]x", false}, false},
      {"synced one byte over", {"p", "[00:01.00]" + limit, false}, false},
      {"blank but over", {std::string(128 * 1024 + 1, ' '), "[00:01.00]x", false}, false},
  };
  for (const Row& row : rows) EXPECT_EQ(lyrics_from_lrclib(row.track).has_value(), row.lyrics) << row.what;
}

// A failed connection is an error and not "nothing found". Storing it as none would make the entry
// final and the track would never be asked for again.
TEST_F(GetLyrics, AServiceThatCannotBeReachedStoresNothing) {
  const std::string root = service.api_root();
  service.refuse();
  auto r = get_lyrics(state, dirs, root, "t1", "T", "A", 185);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("errore di rete: error sending request for url (" + root + "/get?"))
      << r.error().display();
  EXPECT_TRUE(state.cache.empty());
  // The file is written only after a result has been stored, so a failed lookup does not even
  // create it.
  EXPECT_FALSE(std::filesystem::exists(file()));

  // Back again: the exact match is asked anew, and a search that gets no response fails too.
  service.serve();
  service.script("/api/search", ScriptedReply::json("[]"));
  // Uses the same id as the failed call, so reaching the service here proves that the failure left
  // no entry.
  EXPECT_EQ(ask(), "null");
  EXPECT_EQ(service.queries("/api/get").size(), 1u);  // none reached it while refused

  // An address that can't be parsed is reported under the same network prefix as a failed
  // connection, and stores nothing either.
  auto bad_root = get_lyrics(state, dirs, "not an address", "t2", "T", "A", 1);
  ASSERT_FALSE(bad_root);
  EXPECT_TRUE(bad_root.error().display().starts_with("errore di rete: ")) << bad_root.error().display();
  EXPECT_FALSE(state.cache.contains("t2"));
}

// Only the service saying it has no such track is kept as "nothing found". A reply cut short, any
// other status or a page that is not the service's JSON says nothing about the track: the Network
// text, nothing kept, and the track asked again once the service has recovered.
TEST_F(GetLyrics, WhatTheSearchAnswersIsKeptOnlyWhenTheServiceAnswered) {
  ScriptedReply cut = ScriptedReply::json(R"({"plainLyrics":)");
  cut.cut_after_head = true;
  ScriptedReply html = ScriptedReply::json("<html><body>Bad gateway</body></html>");
  html.content_type = "text/html";
  ScriptedReply portal = ScriptedReply::json("<html><body>Accedi alla rete Wi-Fi</body></html>", 403);
  portal.content_type = "text/html";
  struct Row {
    const char* what;
    ScriptedReply reply;
    // How the text goes on after "errore di rete: ", up to the address; none: kept as nothing found.
    std::optional<std::string> error;
  };
  // The status outweighs the body: 421, 401 and 500 fail although their bodies are valid JSON. The
  // empty string in the cut row checks only the common prefix, as the text after it is left open.
  const std::vector<Row> rows = {
      {"404", ScriptedReply::status_only(404), std::nullopt},
      {"404 with the service's message", ScriptedReply::json(R"({"code":404,"name":"TrackNotFound"})", 404), std::nullopt},
      {"410", ScriptedReply::status_only(410), std::nullopt},
      // The service's word that the request itself is wrong: no retry would find more.
      {"400", ScriptedReply::json(R"({"code":400,"name":"BadRequest"})", 400), std::nullopt},
      {"422", ScriptedReply::status_only(422), std::nullopt},
      {"cut after the head", cut, ""},
      {"408", ScriptedReply::status_only(408), "HTTP status client error (408 Request Timeout) for url ("},
      {"421", ScriptedReply::json("[]", 421), "HTTP status client error (421 Misdirected Request) for url ("},
      {"401", ScriptedReply::json("[]", 401), "HTTP status client error (401 Unauthorized) for url ("},
      {"403 HTML portal", portal, "HTTP status client error (403 Forbidden) for url ("},
      {"429", ScriptedReply::json(R"({"message":"slow down"})", 429), "HTTP status client error (429 Too Many Requests) for url ("},
      {"500", ScriptedReply::json(record("\"words\"", "null"), 500), "HTTP status server error (500 Internal Server Error) for url ("},
      {"503 without a body", ScriptedReply::status_only(503), "HTTP status server error (503 Service Unavailable) for url ("},
      {"304", ScriptedReply::status_only(304), "unexpected HTTP status (304 Not Modified) for url ("},
      {"300 without Location", ScriptedReply::json("[]", 300), "unexpected HTTP status (300 Multiple Choices) for url ("},
      {"redirect that is not followed", ScriptedReply::redirect("file:///etc/passwd"), "error following redirect for url ("},
      {"199 alone", ScriptedReply::json("[]", 199), "error sending request for url ("},
      {"999", ScriptedReply::json("[]", 999), "unexpected HTTP status (999 <unknown status code>) for url ("},
      {"HTML page", html, "error decoding response body"},
      {"JSON of another shape", ScriptedReply::json(R"([{"plainLyrics":5}])"), "error decoding response body"},
      {"one record, not a list", ScriptedReply::json(record("\"words\"", "null")), "error decoding response body"},
      {"null", ScriptedReply::json("null"), "error decoding response body"},
      {"empty body", ScriptedReply::json(""), "error decoding response body"},
  };
  // Registered behind the scripts: it becomes visible only when a row removes them to play the
  // service's recovery.
  service.add({"T", "A", 185, record("\"words\"", "null")});
  // The search alone, and after an exact match that failed.
  for (const ScriptedReply& get : {ScriptedReply::status_only(404), ScriptedReply::status_only(500)}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + " after a /get " + std::to_string(get.status));
      // Scripted again for every row, because the recovery step of a failing row removes both
      // scripts.
      service.script("/api/get", get);
      service.script("/api/search", row.reply);
      const std::string answer = ask("t9");
      if (!row.error) {
        EXPECT_EQ(answer, "null");
        EXPECT_EQ(state.cache, (LyricsMap{{"t9", std::nullopt}}));
        EXPECT_EQ(load_lyrics_cache(file()), state.cache);
      } else {
        EXPECT_TRUE(answer.starts_with("error: errore di rete: " + *row.error)) << answer;
        // These texts go on with the address, which must be that of the search even if the exact
        // match had failed before it: the error reported is the last one.
        if (row.error->ends_with("(")) {
          EXPECT_TRUE(answer.starts_with("error: errore di rete: " + *row.error + service.api_root() + "/search?")) << answer;
        }
        EXPECT_FALSE(state.cache.contains("t9"));
        EXPECT_FALSE(std::filesystem::exists(file()));

        // The service recovers: the track is looked up again and its lyrics kept.
        service.unscript("/api/get");
        service.unscript("/api/search");
        EXPECT_EQ(ask("t9"), R"({"plain":"words","synced":null,"synced_checked":true})");
      }
      // Both have to go before the next row. A stored entry for t9 would answer without a request,
      // and a leftover file would break the check that none was written.
      state.cache.clear();
      std::filesystem::remove(file());
    }
  }
}

// The lookup runs on another thread so that the test can wait for it with a bound of ten seconds,
// far above the 300 ms limit, and fail instead of hanging.
TEST_F(GetLyrics, AServiceThatNeverAnswersIsGivenUpAfterTheIdleLimit) {
  testing::SilentServer silent;
  // Set before the call starts, so that the lookup runs under the short limit.
  const testing::ShortIdleLimit idle(std::chrono::milliseconds(300));
  auto call = std::async(std::launch::async, [&] { return get_lyrics(state, dirs, silent.base_url() + "/api", "t1", "T", "A", 185); });
  const bool gave_up = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Has to come before call.get(), which would block for as long as the lookup does.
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
  // The body is a valid record with words, so nothing but its slow delivery can make the lookup
  // fail.
  ScriptedReply drip = ScriptedReply::json(record("\"words\"", "null"));
  drip.drip = std::chrono::milliseconds(100);
  trickling.add_handler([drip](const testing::LoggedRequest&) { return std::optional<ScriptedReply>(drip); });
  // Shortens the time over which the speed is judged, so the lookup is given up early in the slow
  // reply.
  const testing::ShortSpeedFloorWindow window(std::chrono::milliseconds(400));
  auto r = get_lyrics(state, dirs, trickling.base_url() + "/api", "t1", "T", "A", 185);
  ASSERT_FALSE(r);
  // The text differs from that of a silent server: here the response had begun, so the error
  // concerns the body and not the sending.
  EXPECT_TRUE(r.error().display().starts_with("errore di rete: request or response body error for url (")) << r.error().display();
  EXPECT_TRUE(r.error().display().ends_with("): transfer too slow")) << r.error().display();
  EXPECT_TRUE(state.cache.empty());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// An older entry is a bare string and loads as plain text not yet checked. The lookup finds
// nothing at the service, but instead of replacing the words with none it keeps them and marks
// them checked, which makes the entry final.
TEST_F(GetLyrics, NothingFoundConfirmsAnOlderText) {
  testing::write_file(file(), R"({"entries":{"old":"parole vecchie","gone":null}})");
  auto loaded = new_lyrics_state(dirs);
  // Converted at start, the file itself still in the older layout.
  EXPECT_EQ(loaded->cache.at("old"), (Lyrics{"parole vecchie", std::nullopt, false}));
  EXPECT_EQ(file_text(), R"({"entries":{"old":"parole vecchie","gone":null}})");

  auto r = get_lyrics(*loaded, dirs, service.api_root(), "old", "T", "A", 185);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Lyrics{"parole vecchie", std::nullopt, true}));
  // The save writes the whole map in the current layout with its keys in order, so "gone" moves
  // ahead of "old" and its null is carried over.
  EXPECT_EQ(file_text(),
            "{\n  \"entries\": {\n    \"gone\": null,\n    \"old\": {\n      \"plain\": \"parole vecchie\",\n"
            "      \"synced\": null,\n      \"synced_checked\": true\n    }\n  }\n}");
  // Confirmed: answered from the cache from now on.
  const std::size_t before = requests();
  EXPECT_TRUE(get_lyrics(*loaded, dirs, service.api_root(), "old", "T", "A", 185));
  EXPECT_EQ(requests(), before);
}

// The file breaks off in the middle of a value. Loading treats that as an empty cache and not as
// an error, and the next lookup saves a complete file over it.
TEST_F(GetLyrics, ABrokenFileStartsEmptyAndIsOverwrittenByTheNextLookup) {
  testing::write_file(file(), "{\"entries\": {\"a\": tr");
  auto loaded = new_lyrics_state(dirs);
  EXPECT_TRUE(loaded->cache.empty());
  service.add({"T", "A", 185, record("\"p\"", "null")});
  ASSERT_TRUE(get_lyrics(*loaded, dirs, service.api_root(), "t1", "T", "A", 185));
  EXPECT_EQ(load_lyrics_cache(file()), loaded->cache);
  // No temporary file may stay behind beside the cache after a save.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "lyrics_cache.json.tmp"));
}

// The two failures are treated differently: an unsuccessful write costs only the stored copy,
// while a data folder that can't be resolved is returned to the caller as an error.
TEST_F(GetLyrics, AFailedWriteIsIgnoredAndAnUnresolvablePathFails) {
  // A folder where the file should be: the write fails, the answer stands.
  std::filesystem::create_directories(file());
  service.add({"T", "A", 185, record("\"p\"", "null")});
  EXPECT_EQ(ask(), R"({"plain":"p","synced":null,"synced_checked":true})");

  // Fails for both folders, so the outcome does not depend on which of them the cache path is
  // built from.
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
  // Holds the first reply back long enough for the second thread to look in the cache before
  // anything is stored there; otherwise it could be answered without a request.
  slow.delay = std::chrono::milliseconds(200);
  service.script("/api/get", slow);
  // Each thread writes its own string, and both are read only after the joins.
  std::string first, second;
  std::thread a([&] { first = ask(); });
  std::thread b([&] { second = ask(); });
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(service.queries("/api/get").size(), 2u);  // both asked: no lock is held while asking
  EXPECT_EQ(state.cache.size(), 1u);
  // Both lookups saved the file; whichever came last, it must be whole and match the map.
  EXPECT_EQ(load_lyrics_cache(file()), state.cache);
}

}  // namespace
}  // namespace orvalin
