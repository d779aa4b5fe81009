// Every record read and written by the record rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/json/json.hpp"
#include "model/records/lyrics.hpp"
#include "model/records/player.hpp"
#include "model/records/playlist.hpp"
#include "model/records/scan_cache.hpp"
#include "model/records/settings.hpp"
#include "model/records/sign_in.hpp"
#include "model/records/track.hpp"

namespace orvalin {
namespace {

// Gives the message without its position, so the tables below state just the rule that was broken.
// T cannot be deduced from the text and must be named in the call.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::read_text<T>(text);
  return r ? std::string("ok") : r.error().message;
}

// These four keys are the ones a track cannot do without. The artist is empty, which is allowed: a
// required key must be present, not filled. The duration is an integer here and is written back as
// 200.0.
const char* kMinimalTrack = R"({"id":"a/b.mp3","title":"T","artist":"","durationSecs":200})";

TEST(TrackDtoRecord, MissingOptionalKeysTakeTheirDefaults) {
  auto t = json::read_text<TrackDto>(kMinimalTrack);
  ASSERT_TRUE(t) << t.error().to_string();
  // Optional keys that were missing are written out with their defaults, null included, so four
  // keys in give eleven keys out.
  EXPECT_EQ(json::write_compact(*t),
            R"({"id":"a/b.mp3","title":"T","artist":"","album":"","genre":"","year":null,)"
            R"("durationSecs":200.0,"cover":null,"addedAt":0,"sampleRate":44100,"format":"mp3"})");
}

// The messages tell two failures of a number apart: a float where a u32 is expected, as 2001.0, is
// an invalid type, while an integer outside the range, as -1 or 4294967296, is an invalid value.
TEST(TrackDtoRecord, RefusesWhatTheRulesRefuse) {
  // A default covers a missing key, not a null, so "album":null is refused. Keys match by case:
  // "Title" is skipped as unknown, and title is then missing. An array is read by position, and
  // the length in the message is the index of the first absent element without a default: after
  // three or four elements album, genre and year are filled in, and durationSecs, index 6, is what
  // is missing. An array must also hold cover, index 7, though an object may leave it out.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":"a","Title":"T","artist":"","durationSecs":1})", "missing field `title`"},
      {R"({"id":"a","id":"a","title":"T","artist":"","durationSecs":1})", "duplicate field `id`"},
      {R"({"id":"a","title":"T","artist":"","durationSecs":1,"album":null})",
       "invalid type: null, expected a string"},
      {R"({"id":"a","title":"T","artist":"","durationSecs":1,"year":2001.0})",
       "invalid type: floating point `2001.0`, expected u32"},
      {R"({"id":"a","title":"T","artist":"","durationSecs":1,"year":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"a","title":"T","artist":"","durationSecs":1,"year":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","title":"T","artist":"","durationSecs":1,"addedAt":1e3})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"id":"a","title":"T","artist":"","durationSecs":"200"})",
       "invalid type: string \"200\", expected f64"},
      {R"({"id":"a","title":"T","artist":"","durationSecs":null})", "invalid type: null, expected f64"},
      {R"("a")", "invalid type: string \"a\", expected struct TrackDto"},
      {R"(["a","T",""])", "invalid length 6, expected struct TrackDto with 11 elements"},
      {R"(["a","T","",""])", "invalid length 6, expected struct TrackDto with 11 elements"},
      {R"(["a","T"])", "invalid length 2, expected struct TrackDto with 11 elements"},
      {R"(["a","T","","","",null,1])", "invalid length 7, expected struct TrackDto with 11 elements"},
      {R"(["a","T","","","",null,1,null,0,44100,"mp3",1])", "trailing characters"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error<TrackDto>(text), message) << text;
}

TEST(TrackDtoRecord, AcceptsWhatTheRulesAccept) {
  auto extra = json::read_text<TrackDto>(
      R"({"x":{"deep":[1,{"y":null}]},"id":"a","title":"T","artist":"","durationSecs":1,"z":null,"w":[]})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(json::write_compact(*extra).find("\"x\""), std::string::npos);

  // 4294967296 is 2^32, one more than a u32 can hold, so added_at has to be read as 64 bits. The
  // same number is refused for year.
  auto big_added = json::read_text<TrackDto>(R"({"id":"a","title":"T","artist":"","durationSecs":1,"addedAt":4294967296})");
  ASSERT_TRUE(big_added);
  EXPECT_EQ(big_added->added_at, 4294967296u);

  // The reader makes a float of -0, which carries the sign through to the output; an integer would
  // lose it.
  auto negative_zero = json::read_text<TrackDto>(R"({"id":"a","title":"T","artist":"","durationSecs":-0})");
  ASSERT_TRUE(negative_zero);
  EXPECT_NE(json::write_compact(*negative_zero).find("\"durationSecs\":-0.0"), std::string::npos);

  auto up_to_cover = json::read_text<TrackDto>(R"(["a","T","","","",null,1,null])");
  ASSERT_TRUE(up_to_cover);
  EXPECT_EQ(up_to_cover->sample_rate, 44100u);
  EXPECT_EQ(up_to_cover->format, "mp3");

  auto explicit_null_cover = json::read_text<TrackDto>(R"({"id":"a","title":"T","artist":"","durationSecs":1,"cover":null})");
  ASSERT_TRUE(explicit_null_cover);
  EXPECT_FALSE(explicit_null_cover->cover);
}

TEST(TrackDtoRecord, PositionsOfRecordFailures) {
  // A missing field shows up at the closing brace, once the whole object has been read.
  EXPECT_EQ(json::read_text<TrackDto>("{}").error().to_string(), "missing field `id` at line 1 column 2");
  // Column 14 is the closing quote of the second "id", so a repeated key is refused before its
  // value is read.
  EXPECT_EQ(json::read_text<TrackDto>(R"({"id":"a","id":"b"})").error().to_string(),
            "duplicate field `id` at line 1 column 14");
  // The id is missing as well, but a bad value stops the read at once; the position is the last
  // digit of the number.
  EXPECT_EQ(json::read_text<TrackDto>("{\n  \"year\": -1\n}").error().to_string(),
            "invalid value: integer `-1`, expected u32 at line 2 column 12");
}

TEST(TrackDtoRecord, WritesStringsAndUnusualDurations) {
  TrackDto t;
  t.id = "x";
  t.title = "a\"b\\c\td\xc3\xa8";
  t.duration_secs = 1e16;
  EXPECT_NE(json::write_compact(t).find(R"("title":"a\"b\\c\td)" "\xc3\xa8" R"(")"), std::string::npos);
  EXPECT_NE(json::write_compact(t).find("\"durationSecs\":1e+16"), std::string::npos);
  t.duration_secs = 0.000001;
  EXPECT_NE(json::write_compact(t).find("\"durationSecs\":1e-6"), std::string::npos);
  t.duration_secs = std::nan("");
  const std::string with_nan = json::write_compact(t);
  EXPECT_NE(with_nan.find("\"durationSecs\":null"), std::string::npos);
  EXPECT_FALSE(json::read_text<TrackDto>(with_nan));  // a NaN written is a record lost
}

TEST(TrackList, ReadsWholeOrNotAtAll) {
  auto empty = json::read_bytes<TrackList>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  const std::string ok = std::string("[") + kMinimalTrack + "," + kMinimalTrack + "]";
  EXPECT_EQ(json::read_bytes<TrackList>(ok)->size(), 2u);
  // The third track lacks its duration, and that costs the two good ones before it too: the caller
  // gets an error and not a shorter list.
  const std::string third_bad =
      std::string("[") + kMinimalTrack + "," + kMinimalTrack + R"(,{"id":"c","title":"","artist":""}])";
  EXPECT_EQ(json::read_bytes<TrackList>(third_bad).error().message, "missing field `durationSecs`");
  EXPECT_EQ(json::read_bytes<TrackList>(ok + " x").error().message, "trailing characters");
  EXPECT_EQ(json::read_bytes<TrackList>("{}").error().message, "invalid type: map, expected a sequence");
}

TEST(SettingsRecord, ReadsTheFactorySettingsFromAnEmptyObject) {
  auto s = json::read_text<Settings>("{}");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, Settings{});
  EXPECT_EQ(s->audio, (Regolazioni{35, 0, 25, true}));
  // "Audio" is not the key audio, so it is skipped whole; read as audio, its single member would
  // have failed the record.
  auto capital = json::read_text<Settings>(R"({"Audio":{"spazialita":1}})");
  ASSERT_TRUE(capital);
  EXPECT_EQ(capital->audio, Regolazioni{});
  // One element is enough in an array, since the positions after music_folder have defaults; an
  // empty array is refused in the next test.
  auto only_null = json::read_text<Settings>("[null]");
  ASSERT_TRUE(only_null);
  EXPECT_EQ(*only_null, Settings{});
}

TEST(SettingsRecord, FailuresInsideAudioFailTheWhole) {
  // The audio object may be missing as a whole, but once present it needs its four members and is
  // not filled up from the factory values. Its failure takes the outer record down, including the
  // good music_folder of the first row. Null is fine for music_folder and auth_token, but not for
  // server_url.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"music_folder":"/m","audio":{"spazialita":35,"chiarezza":25,"livello":true}})",
       "missing field `bassi`"},
      {R"({"server_url":null})", "invalid type: null, expected a string"},
      {R"({"audio":null})", "invalid type: null, expected struct Regolazioni"},
      {R"({"audio":[35,0,25]})", "invalid length 3, expected struct Regolazioni with 4 elements"},
      {R"({"audio":[35,0,25,true,1]})", "trailing characters"},
      {"[]", "invalid length 0, expected struct Settings with 7 elements"},
      {R"([null,"","",null,null,[35,0,25,true],1,1])", "trailing characters"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error<Settings>(text), message) << text;
}

TEST(SettingsRecord, KeepsLargeAdjustmentsAndDropsUnknownKeys) {
  // No range is applied on reading: 250 fits a u32 and is kept as it is. The unknown volume inside
  // audio is dropped, as an unknown key at the top level would be.
  auto s = json::read_text<Settings>(
      R"({"auth_token":null,"audio":{"spazialita":250,"bassi":0,"chiarezza":25,"livello":false,"volume":3}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->audio.spazialita, 250u);
  EXPECT_EQ(json::write_indented(*s),
            "{\n"
            "  \"music_folder\": null,\n"
            "  \"active_source\": \"\",\n"
            "  \"server_url\": \"\",\n"
            "  \"auth_token\": null,\n"
            "  \"profile_username\": null,\n"
            "  \"audio\": {\n"
            "    \"spazialita\": 250,\n"
            "    \"bassi\": 0,\n"
            "    \"chiarezza\": 25,\n"
            "    \"livello\": false\n"
            "  },\n"
            "  \"sign_in_count\": 0\n"
            "}");
  auto from_array = json::read_text<Settings>(R"(["/m","profile"])");
  ASSERT_TRUE(from_array);
  EXPECT_EQ(json::write_compact(*from_array).substr(0, 1), "{");
  EXPECT_EQ(from_array->active_source, "profile");
}

TEST(RegolazioniArgument, ReadsAnObjectOrExactlyFourValues) {
  // Goes through a parsed value and not straight from text to record, which changes some outcomes.
  // Surplus elements give "invalid length 5" where the text reader says "trailing characters", a
  // repeated key has already been reduced to its last value, and errors carry no position. The
  // text passed in must be valid JSON.
  auto arg = [](std::string_view text) {
    auto v = json::parse_text(text);
    auto r = json::from_value<Regolazioni>(*v);
    return r ? json::write_compact(*r) : r.error().to_string();
  };
  EXPECT_EQ(arg("[40,10,30,false]"), R"({"spazialita":40,"bassi":10,"chiarezza":30,"livello":false})");
  EXPECT_EQ(arg("[40,10,30]"), "invalid length 3, expected struct Regolazioni with 4 elements");
  EXPECT_EQ(arg("[40,10,30,false,1]"), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(arg(R"({"spazialita":35.0,"bassi":0,"chiarezza":25,"livello":true})"),
            "invalid type: floating point `35.0`, expected u32");
  EXPECT_EQ(arg(R"({"spazialita":1,"spazialita":2,"bassi":0,"chiarezza":25,"livello":true,"x":0})"),
            R"({"spazialita":2,"bassi":0,"chiarezza":25,"livello":true})");
  EXPECT_EQ(arg(R"({"bassi":0,"chiarezza":25,"livello":true})"), "missing field `spazialita`");
  EXPECT_EQ(arg("null"), "invalid type: null, expected struct Regolazioni");
  EXPECT_EQ(arg(R"({"spazialita":-1,"bassi":0,"chiarezza":25,"livello":true})"),
            "invalid value: integer `-1`, expected u32");
}

TEST(ScanCacheRecord, AnyFlawEmptiesTheWholeRead) {
  const std::string track = R"({"id":"a","title":"T","artist":"","durationSecs":1})";
  // The flaws range from no value at all to a track without its duration, deep inside one entry.
  // In each case read_text gives an error and no partly filled cache, so a caller cannot keep the
  // entries that were good.
  const std::vector<std::string> bad = {
      "",
      "  ",
      "{}",
      "\xef\xbb\xbf{\"entries\":{}}",
      R"({"entries":{"a":{"mtime":1,"track":)" + track + "}}}",
      R"({"entries":{"a":{"mtime":-1,"size":1,"track":)" + track + "}}}",
      R"({"entries":{"a":{"mtime":1,"size":1,"track":{"id":"a","title":"T","artist":""}}}})",
      R"({"entries":{},"entries":{}})",
  };
  for (const auto& text : bad) EXPECT_FALSE(json::read_text<ScanCache>(text)) << text;

  // The keys inside entries are data and not fields, so a repeated "a" is no error: the later
  // entry replaces the earlier one, with mtime 2. A repeated "entries" is refused above. The
  // sample rate checked below shows that the track defaults also apply at this depth.
  auto two = json::read_text<ScanCache>(R"({"entries":{"a":{"mtime":1,"size":1,"x":0,"track":)" + track +
                                        R"(},"a":{"mtime":2,"size":3,"track":)" + track + "}}}");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->entries.at("a").mtime, 2u);
  EXPECT_EQ(two->entries.at("a").track.sample_rate, 44100u);
}

TEST(ScanCacheRecord, WritesTheFileLayout) {
  EXPECT_EQ(json::write_indented(ScanCache{}), "{\n  \"entries\": {}\n}");
  ScanCache c;
  TrackDto t;
  t.id = "a";
  t.title = "T";
  t.cover = "C:\\covers\\x.jpg";
  t.duration_secs = 2.5;
  c.entries["a"] = CacheEntry{7, 9, t};
  const std::string text = json::write_indented(c);
  EXPECT_EQ(text,
            "{\n  \"entries\": {\n    \"a\": {\n      \"mtime\": 7,\n      \"size\": 9,\n"
            "      \"track\": {\n        \"id\": \"a\",\n        \"title\": \"T\",\n        \"artist\": \"\",\n"
            "        \"album\": \"\",\n        \"genre\": \"\",\n        \"year\": null,\n"
            "        \"durationSecs\": 2.5,\n        \"cover\": \"C:\\\\covers\\\\x.jpg\",\n"
            "        \"addedAt\": 0,\n        \"sampleRate\": 44100,\n        \"format\": \"mp3\"\n"
            "      }\n    }\n  }\n}");
  EXPECT_EQ(*json::read_text<ScanCache>(text), c);
}

TEST(PlaylistRecords, ReadStrictlyAndWriteTheFileLayout) {
  // A description may be empty but not null, and tracks holds strings, so a number is refused. No
  // default stands in for a missing title or, in the array of three, for the missing tracks.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":"1","title":"t","description":null,"tracks":[]})", "invalid type: null, expected a string"},
      {R"({"id":"1","title":"t","description":"","tracks":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"1","Title":"t","description":"","tracks":[]})", "missing field `title`"},
      {R"(["1","t",""])", "invalid length 3, expected struct Playlist with 4 elements"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error<Playlist>(text), message) << text;
  auto extra = json::read_bytes<std::vector<Playlist>>(R"([{"id":"1","title":"t","description":"","tracks":[],"owner":"x"}])");
  ASSERT_TRUE(extra);
  EXPECT_EQ(json::write_compact(*extra), R"([{"id":"1","title":"t","description":"","tracks":[]}])");
  // An empty object is not an empty playlists file: the key must be there, and the writer puts it
  // there for an empty list too.
  EXPECT_EQ(read_error<PlaylistsFile>("{}"), "missing field `playlists`");

  PlaylistsFile file{{Playlist{"1", "Mix", "", {}}, Playlist{"2", "B", "d", {"a", "b"}}}};
  EXPECT_EQ(json::write_indented(file),
            "{\n  \"playlists\": [\n    {\n      \"id\": \"1\",\n      \"title\": \"Mix\",\n"
            "      \"description\": \"\",\n      \"tracks\": []\n    },\n    {\n      \"id\": \"2\",\n"
            "      \"title\": \"B\",\n      \"description\": \"d\",\n      \"tracks\": [\n        \"a\",\n"
            "        \"b\"\n      ]\n    }\n  ]\n}");
  EXPECT_EQ(json::write_indented(PlaylistsFile{}), "{\n  \"playlists\": []\n}");
  EXPECT_EQ(json::write_compact(PlaylistBody{"t", ""}), R"({"title":"t","description":""})");
  EXPECT_EQ(json::write_compact(TrackIdBody{"x"}), R"({"trackId":"x"})");
}

TEST(LyricsRecords, CacheAndLegacyLayouts) {
  auto empty_object = json::read_text<Lyrics>("{}");
  ASSERT_TRUE(empty_object);
  EXPECT_EQ(*empty_object, (Lyrics{std::nullopt, std::nullopt, false}));
  // synced_checked may be missing but not null: its default covers absence alone.
  EXPECT_EQ(read_error<Lyrics>(R"({"synced_checked":null})"), "invalid type: null, expected a boolean");
  // plain and synced may be null but need their place in an array; synced_checked may be left off,
  // so two elements are the least that reads.
  EXPECT_EQ(read_error<Lyrics>(R"(["p"])"), "invalid length 1, expected struct Lyrics with 3 elements");
  EXPECT_EQ(json::read_text<Lyrics>(R"(["p",null])")->plain, "p");

  // An entry of LyricsCache is a Lyrics record or null; one of LegacyCache is a plain string or
  // null. Each type refuses the other's filled entries, so a file that holds a text reads as one
  // of the two and not as the other. Null entries do not tell them apart.
  EXPECT_TRUE(json::read_text<LyricsCache>(R"({"entries":{"a":null,"b":null}})"));
  EXPECT_TRUE(json::read_text<LyricsCache>(R"({"entries":{}})"));
  EXPECT_FALSE(json::read_text<LyricsCache>(R"({"entries":{"a":"text"}})"));
  EXPECT_FALSE(json::read_text<LyricsCache>(R"({"entries":null})"));
  auto legacy = json::read_text<LegacyCache>(R"({"entries":{"a":"text","b":null}})");
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->entries.at("a"), "text");
  EXPECT_FALSE(legacy->entries.at("b"));
  EXPECT_FALSE(json::read_text<LegacyCache>(R"({"entries":{"a":{"plain":"x"}}})"));

  LyricsCache cache;
  cache.entries["n"] = std::nullopt;
  cache.entries["y"] = Lyrics{"line 1\nline 2", std::nullopt, true};
  EXPECT_EQ(json::write_indented(cache),
            "{\n  \"entries\": {\n    \"n\": null,\n    \"y\": {\n      \"plain\": \"line 1\\nline 2\",\n"
            "      \"synced\": null,\n      \"synced_checked\": true\n    }\n  }\n}");
  EXPECT_EQ(json::write_compact(OptionalLyrics{}), "null");
}

TEST(LyricsRecords, LrcLibTrack) {
  auto none = json::read_bytes<LrcLibTrack>(R"({"id":5,"trackName":"x"})");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, LrcLibTrack{});
  EXPECT_FALSE(json::read_bytes<LrcLibTrack>(R"({"instrumental":1})"));
  EXPECT_FALSE(json::read_bytes<LrcLibTrack>(R"({"plainLyrics":{}})"));
  EXPECT_FALSE(json::read_bytes<std::vector<LrcLibTrack>>(R"([{},{"instrumental":"no"}])"));
  // instrumental may be null or missing, but 1 and "no" are not taken for a boolean, and one such
  // element fails the list.
  EXPECT_TRUE(json::read_bytes<std::vector<LrcLibTrack>>(R"([{},{"instrumental":null}])"));
}

TEST(SignInRecords, ReadRepliesAndWriteBodies) {
  // The spaces around the password are part of it and must go out untouched.
  EXPECT_EQ(json::write_compact(LoginRequest{"ana", "  pw "}), R"({"username":"ana","password":"  pw "})");
  EXPECT_EQ(json::write_compact(CodeBody{"C1"}), R"({"code":"C1"})");
  auto poll = json::read_bytes<SsoPoll>(R"({"status":"pending"})");
  ASSERT_TRUE(poll);
  EXPECT_FALSE(poll->token);
  // token may be left off an array because it has a default, while both members of SsoStart are
  // required, so ["c"] fails.
  EXPECT_TRUE(json::read_bytes<SsoPoll>(R"(["approved"])"));
  EXPECT_EQ(json::read_bytes<SsoStart>(R"(["c"])").error().message,
            "invalid length 1, expected struct SsoStart with 2 elements");
  EXPECT_FALSE(json::read_bytes<SsoStart>(R"({"code":"c"})"));
  EXPECT_FALSE(json::read_bytes<SsoStart>(R"({"code":null,"verifyUrl":"u"})"));
  // Input order is free: the writer uses the record's own order, and the unknown expires is gone.
  auto start = json::read_bytes<SsoStart>(R"({"verifyUrl":"https://v","code":"c","expires":60})");
  ASSERT_TRUE(start);
  EXPECT_EQ(json::write_compact(*start), R"({"code":"c","verifyUrl":"https://v"})");
  EXPECT_EQ(json::read_bytes<LoginResponse>(R"({"user":"x"})").error().message, "missing field `token`");
  EXPECT_EQ(json::write_compact(SsoPollResult{"approved", ""}), R"({"status":"approved","username":""})");
  EXPECT_EQ(json::write_compact(SsoPollResult{"expired", std::nullopt}), R"({"status":"expired","username":null})");
}

TEST(PlayerRecords, SnapshotAndPayloads) {
  PlayerState s;
  // The snapshot does not carry loaded, which the test sets further down; there it shows in the
  // output through buffering.
  EXPECT_EQ(json::write_compact(s),
            R"({"status":"stopped","currentTrack":null,"positionSecs":0.0,"durationSecs":0.0,)"
            R"("volume":1.0,"queue":[],"currentIndex":null})");
  QueueItem a{"a", "A", "x", "/m/a.mp3", std::nullopt, 245.3, false, true};
  QueueItem b = a;
  b.id = "b";
  b.manual = true;
  b.cover = "/c/b.jpg";
  // The same item may stand in the queue twice and is written twice, so an id does not identify a
  // place. current_index does; it counts from 0, so 1 is b.
  s.queue = {a, b, a};
  s.current_index = 1;
  s.current_track = b;
  s.status = PlaybackStatus::Playing;
  s.volume = 0.8f;
  EXPECT_EQ(json::write_compact(QueueChangedPayload::from(s)),
            R"({"queue":[{"id":"a","title":"A","artist":"x","durationSecs":245.3,"cover":null,"manual":false},)"
            R"({"id":"b","title":"A","artist":"x","durationSecs":245.3,"cover":"/c/b.jpg","manual":true},)"
            R"({"id":"a","title":"A","artist":"x","durationSecs":245.3,"cover":null,"manual":false}],"currentIndex":1})");
  // from works buffering out of two fields: it is true while the status is Playing and loaded is
  // false. Setting loaded clears it, and so does a pause with nothing loaded.
  EXPECT_NE(json::write_compact(StateChangedPayload::from(s)).find(R"("volume":0.8,"buffering":true})"),
            std::string::npos);
  s.loaded = true;
  EXPECT_NE(json::write_compact(StateChangedPayload::from(s)).find(R"("buffering":false)"), std::string::npos);
  s.loaded = false;
  s.status = PlaybackStatus::Paused;
  EXPECT_NE(json::write_compact(StateChangedPayload::from(s)).find(R"("status":"paused")"), std::string::npos);
  EXPECT_NE(json::write_compact(StateChangedPayload::from(s)).find(R"("buffering":false)"), std::string::npos);
  EXPECT_EQ(json::write_compact(PositionTickPayload{1.5}), R"({"positionSecs":1.5})");
  EXPECT_EQ(json::write_compact(PlaybackFailedPayload{"T", "m"}), R"({"title":"T","message":"m"})");
  EXPECT_EQ(json::write_compact(TrackCachedPayload{"id1"}), R"({"trackId":"id1"})");
  EXPECT_EQ(json::write_compact(AudioLevel{0.0000004f, 0.0f}), R"({"picco":4e-7,"rms":0.0})");
  EXPECT_EQ(json::write_compact(OfflineQueueStatus{true, 0, 10}), R"({"enabled":true,"ready":0,"window":10})");
}

}  // namespace
}  // namespace orvalin
