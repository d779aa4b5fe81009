/*
 * Sends commands with JSON or bytes payloads through a test dispatcher and compares the answers
 * word for word. The broad test binds small bodies that echo their inputs, then walks one table of
 * cases, so an expected text shows both what was parsed and in which order. The narrower tests
 * bind bodies of their own to check when managed state is looked up and whose object a body
 * receives, or call the argument reader directly. In the dispatcher tests, bodies are bound and
 * states registered before the calls that need them, since a call finds only what is already
 * there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "dispatch_harness.hpp"

namespace orvalin {
namespace {

using testing::DispatchHarness;
using testing::FakeLibrary;
using testing::FakeLyrics;
using testing::FakePlayer;

// Keeps an absent value apart from a present one in the echoed text. An argument of
// {"at":[1,false]} comes back as value {"at":[1,false]}, while a missing key or a JSON null comes
// back as no value.
std::string optional_text(const std::optional<json::Value>& v) {
  return v ? "value " + json::write_compact(*v) : "no value";
}

// Test bodies that answer what they were given, so a case sees exactly what reached the body.
void bind_echo_bodies(CommandTable& t) {
  // A body that returns nothing is answered with the JSON text null, which is what the cases for
  // play and pause expect.
  t.bind("player_play", [](FakePlayer&) {});
  t.bind("player_pause", [](FakePlayer&) {});
  // This body and the next take no parameters at all, so they show that a command still runs when
  // its payload is bytes.
  t.bind("player_audio_level", [] { return std::string("level"); });
  t.bind("sso_start", [] { return std::string("started"); });
  // The double goes back as a JSON number, so 12.5 stays 12.5 and -4 is written as -4.0.
  t.bind("player_seek", [](FakePlayer&, double p) { return p; });
  // Going through std::to_string turns the float into a JSON string with six decimals. That makes
  // the narrowing from double to float visible: 16777217 needs more than the 24 significant bits
  // of a float and shows as 16777216.000000, and 1e300 shows as inf.
  t.bind("player_set_volume", [](FakePlayer&, float v) { return std::to_string(v); });
  // Returning both positions in parameter order exposes a swap: {"to":1,"from":0} must give [0,1]
  // although the JSON names them the other way round.
  t.bind("player_move_queue_item",
         [](FakePlayer&, std::uint64_t from, std::uint64_t to) { return std::vector<std::uint64_t>{from, to}; });
  t.bind("player_set_sleep_timer", [](FakePlayer&, std::uint32_t m) { return m; });
  t.bind("player_play_queue_index", [](const AppHandle&, FakePlayer&, std::uint64_t i) { return i; });
  t.bind("player_set_offline_queue", [](const AppHandle&, FakePlayer&, bool on) { return on; });
  // The whole struct is echoed, so a spazialita of 250 coming back as 250 proves that reading the
  // argument does not clamp it.
  t.bind("player_set_audio_dsp", [](const AppHandle&, const Regolazioni& r) { return r; });
  // The list is taken by value so the body can append the other two arguments to it. Track ids a
  // and b with start 1 and shuffle false come back as ["a","b","1","in order"]; an empty list
  // still shows the two appended entries.
  t.bind("player_play_tracks", [](const AppHandle&, FakePlayer&, FakeLibrary&, std::vector<std::string> ids,
                                  std::uint64_t start, bool shuffle) {
    ids.push_back(std::to_string(start));
    ids.push_back(shuffle ? "shuffle" : "in order");
    return ids;
  });
  // The prefix here and in the next body keeps an empty url visible: the answer is "open " and not
  // an empty text that could be taken for no result.
  t.bind("open_external", [](const AppHandle&, const std::string& url) { return "open " + url; });
  t.bind("set_server_url", [](const AppHandle&, std::string url) { return "set " + url; });
  t.bind("remote_command", [](const AppHandle&, std::string device, std::string action,
                              std::optional<json::Value> value) {
    return device + " " + action + " " + optional_text(value);
  });
  // The three strings are not echoed but are still read, and wait is read last. A call that has
  // them and lacks wait is therefore rejected for wait, not for the optional state before it.
  t.bind("remote_heartbeat", [](const AppHandle&, std::string, std::string, std::string,
                                std::optional<json::Value> state, bool wait) {
    return optional_text(state) + (wait ? " wait" : " no wait");
  });
  // Title and artist are required although the body drops them. The id is the first argument read,
  // so a bytes payload is refused under trackId.
  t.bind("get_lyrics", [](const AppHandle&, FakeLyrics&, std::string id, std::string, std::string, double secs) {
    return id + " " + std::to_string(secs);
  });
}

// One call and its whole expected answer. The text is compared exactly, so for a string result it
// includes the JSON quotes and escapes, as in "level" with its quotes.
struct Case {
  const char* command;
  const char* args;  // a JSON text, or nullptr for a bytes payload
  bool ok;
  std::string text;  // the result JSON, or the error text
};

// Builds the frame shared by the argument rejections, so a case spells out only its reason. For
// key index and command player_play_queue_index it gives: invalid args `index` for command
// `player_play_queue_index`: followed by the reason.
std::string invalid(const char* key, const char* command, const std::string& reason) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}
// The command name appears twice in the result, once from the frame and once inside the reason;
// both belong to the expected wording.
std::string missing(const char* key, const char* command) {
  return invalid(key, command, std::string("command ") + command + " missing required key " + key);
}
// A bytes payload has no keys to look up, so the reason names the key that was wanted and the kind
// of payload that came instead.
std::string bytes(const char* key, const char* command) {
  return invalid(key, command,
                 std::string("command ") + command + " expected a value for key " + key +
                     " but the IPC call used a bytes payload");
}

// The table is built once, on first use, because many texts are put together at run time by the
// helpers above. The echo bodies keep no state between calls, so cases can be added or moved
// freely. A new case needs a command bound in bind_echo_bodies, unless it expects the not found
// answer.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // a missing key, and a key in another spelling that does not count
      {"player_seek", "{}", false, missing("positionSecs", "player_seek")},
      {"player_seek", R"({"position_secs":3})", false, missing("positionSecs", "player_seek")},
      {"player_seek", R"({"PositionSecs":3})", false, missing("positionSecs", "player_seek")},
      {"player_seek", R"({"positionSecs":12.5})", true, "12.5"},
      {"player_seek", R"({"positionSecs":-4})", true, "-4.0"},
      {"player_seek", R"({"positionSecs":null})", false,
       invalid("positionSecs", "player_seek", "invalid type: null, expected f64")},
      // the first argument read names the failure
      {"player_move_queue_item", "{}", false, missing("from", "player_move_queue_item")},
      {"player_move_queue_item", R"({"to":1})", false, missing("from", "player_move_queue_item")},
      {"player_move_queue_item", R"({"from":1})", false, missing("to", "player_move_queue_item")},
      {"player_move_queue_item", R"({"to":"x","from":"y"})", false,
       invalid("from", "player_move_queue_item", "invalid type: string \"y\", expected u64")},
      {"player_move_queue_item", R"({"to":1,"from":0})", true, "[0,1]"},
      // u32: whole, non-negative, in range, written without fraction or exponent
      {"player_set_sleep_timer", R"({"minutes":0})", true, "0"},
      {"player_set_sleep_timer", R"({"minutes":4294967295})", true, "4294967295"},
      {"player_set_sleep_timer", R"({"minutes":-5})", false,
       invalid("minutes", "player_set_sleep_timer", "invalid value: integer `-5`, expected u32")},
      {"player_set_sleep_timer", R"({"minutes":4294967296})", false,
       invalid("minutes", "player_set_sleep_timer", "invalid value: integer `4294967296`, expected u32")},
      {"player_set_sleep_timer", R"({"minutes":1.5})", false,
       invalid("minutes", "player_set_sleep_timer", "invalid type: floating point `1.5`, expected u32")},
      {"player_set_sleep_timer", R"({"minutes":2e3})", false,
       invalid("minutes", "player_set_sleep_timer", "invalid type: floating point `2000.0`, expected u32")},
      {"player_set_sleep_timer", R"({"minutes":5.0})", false,
       invalid("minutes", "player_set_sleep_timer", "invalid type: floating point `5.0`, expected u32")},
      {"player_set_sleep_timer", R"({"minutes":"5"})", false,
       invalid("minutes", "player_set_sleep_timer", "invalid type: string \"5\", expected u32")},
      // u64
      {"player_play_queue_index", R"({"index":2})", true, "2"},
      {"player_play_queue_index", R"({"index":18446744073709551615})", true, "18446744073709551615"},
      {"player_play_queue_index", R"({"index":2.5})", false,
       invalid("index", "player_play_queue_index", "invalid type: floating point `2.5`, expected u64")},
      {"player_play_queue_index", R"({"index":-1})", false,
       invalid("index", "player_play_queue_index", "invalid value: integer `-1`, expected u64")},
      // f32: any number, passed on unchanged; a string is refused
      {"player_set_volume", R"({"volume":7})", true, R"("7.000000")"},
      {"player_set_volume", R"({"volume":-3})", true, R"("-3.000000")"},
      {"player_set_volume", R"({"volume":0.5})", true, R"("0.500000")"},
      {"player_set_volume", R"({"volume":16777217})", true, R"("16777216.000000")"},
      {"player_set_volume", R"({"volume":1e300})", true, R"("inf")"},
      {"player_set_volume", R"({"volume":"0.5"})", false,
       invalid("volume", "player_set_volume", "invalid type: string \"0.5\", expected f32")},
      // bool
      {"player_set_offline_queue", R"({"enabled":true})", true, "true"},
      {"player_set_offline_queue", R"({"enabled":1})", false,
       invalid("enabled", "player_set_offline_queue", "invalid type: integer `1`, expected a boolean")},
      // string: null refused, the empty string runs
      {"open_external", R"({"url":null})", false,
       invalid("url", "open_external", "invalid type: null, expected a string")},
      {"open_external", R"({"url":""})", true, R"("open ")"},
      {"set_server_url", R"({"url":null})", false,
       invalid("url", "set_server_url", "invalid type: null, expected a string")},
      {"set_server_url", R"({"url":""})", true, R"("set ")"},
      // the optional JSON arguments: absent or null give no value, anything else is passed on
      {"remote_command", R"({"deviceId":"d","action":"play"})", true, R"("d play no value")"},
      {"remote_command", R"({"deviceId":"d","action":"play","value":null})", true, R"("d play no value")"},
      {"remote_command", R"({"deviceId":"d","action":"seek","value":{"at":[1,false]}})", true,
       R"("d seek value {\"at\":[1,false]}")"},
      {"remote_command", R"({"deviceId":"d","value":3})", false, missing("action", "remote_command")},
      {"remote_heartbeat", R"({"deviceId":"d","name":"n","platform":"linux","wait":true})", true,
       R"("no value wait")"},
      {"remote_heartbeat", R"({"deviceId":"d","name":"n","platform":"linux","state":null,"wait":false})", true,
       R"("no value no wait")"},
      {"remote_heartbeat", R"({"deviceId":"d","name":"n","platform":"linux","state":"x"})", false,
       missing("wait", "remote_heartbeat")},
      // string lists
      {"player_play_tracks", R"({"trackIds":["a","b"],"startIndex":1,"shuffle":false})", true,
       R"(["a","b","1","in order"])"},
      {"player_play_tracks", R"({"trackIds":[],"startIndex":0,"shuffle":true})", true, R"(["0","shuffle"])"},
      {"player_play_tracks", R"({"trackIds":"a","startIndex":0,"shuffle":true})", false,
       invalid("trackIds", "player_play_tracks", "invalid type: string \"a\", expected a sequence")},
      {"player_play_tracks", R"({"trackIds":["a",1],"startIndex":0,"shuffle":true})", false,
       invalid("trackIds", "player_play_tracks", "invalid type: integer `1`, expected a string")},
      // the audio adjustments: an object or the four values in field order
      {"player_set_audio_dsp", R"({"regolazioni":{"spazialita":250,"bassi":1,"chiarezza":2,"livello":false}})", true,
       R"({"spazialita":250,"bassi":1,"chiarezza":2,"livello":false})"},
      {"player_set_audio_dsp", R"({"regolazioni":[10,20,30,true]})", true,
       R"({"spazialita":10,"bassi":20,"chiarezza":30,"livello":true})"},
      {"player_set_audio_dsp", R"({"regolazioni":null})", false,
       invalid("regolazioni", "player_set_audio_dsp", "invalid type: null, expected struct Regolazioni")},
      // extra members are ignored; commands without page arguments ignore the payload
      {"player_pause", R"({"x":1,"positionSecs":"no"})", true, "null"},
      {"player_play", "[1,2]", true, "null"},
      // a bytes payload: refused by every command that reads a page argument
      {"player_seek", nullptr, false, bytes("positionSecs", "player_seek")},
      {"remote_command", nullptr, false, bytes("deviceId", "remote_command")},
      {"get_lyrics", nullptr, false, bytes("trackId", "get_lyrics")},
      {"player_play", nullptr, true, "null"},
      {"player_audio_level", nullptr, true, R"("level")"},
      {"sso_start", nullptr, true, R"("started")"},
      // a task command's rejection comes from its task, worded as for an inline one
      {"get_lyrics", R"({"trackId":"t","title":"a","artist":"b"})", false, missing("durationSecs", "get_lyrics")},
      {"get_lyrics", R"({"trackId":"t","title":"a","artist":"b","durationSecs":3})", true, R"("t 3.000000")"},
      // names are matched byte for byte
      {"Player_Play", "{}", false, "Command Player_Play not found"},
      {"player_play ", "{}", false, "Command player_play  not found"},
      {"PLAYER_SEEK", R"({"positionSecs":1})", false, "Command PLAYER_SEEK not found"},
      {"player_jump", "{}", false, "Command player_jump not found"},
      // a row without a body answers as a name that is not there
      {"get_music_folder", "{}", false, "Command get_music_folder not found"},
      {"scan_library", "{}", false, "Command scan_library not found"},
  };
  return all;
}

// One harness serves the whole table, so the cases also show that a rejected call does not disturb
// the ones after it.
TEST(Arguments, EachCaseIsAnsweredWithTheExpectedText) {
  DispatchHarness h;
  bind_echo_bodies(h.table);
  // Without the managed states, cases whose body takes a fake player, library or lyrics would fail
  // on the state before their arguments were looked at.
  h.manage_all();
  for (const Case& c : cases()) {
    // Names the command and its payload in a failure message, since all cases share the same
    // expectation line.
    SCOPED_TRACE(std::string(c.command) + " " + (c.args ? c.args : "<bytes>"));
    // A null args pointer selects the bytes payload. The check has to come first, because the JSON
    // path needs a real text.
    const Answer a = c.args ? h.call(c.command, c.args) : h.call_with(c.command, Payload(Bytes{0x7b, 0x7d}));
    // Compares the flag and the text together, and a mismatch does not stop the loop, so one run
    // reports all failing cases.
    EXPECT_EQ(a, (Answer{c.ok, c.text}));
  }
}

// Sources are read app, then state, then arguments; the first failure is the answer and the
// body never runs.
TEST(Arguments, ManagedStateIsReadBeforeTheArgumentsAndARejectedCallRunsNothing) {
  // No states are registered at first; they are added one by one below so that each call gets one
  // step further than the last.
  DispatchHarness h;
  // Atomic, so the count is right whichever thread runs a body.
  std::atomic<int> runs{0};
  h.table.bind("player_seek", [&runs](FakePlayer&, double) { ++runs; });
  h.table.bind("player_enqueue", [&runs](const AppHandle&, FakePlayer&, FakeLibrary&, std::string, bool) { ++runs; });
  const std::string sentence =
      ". You must register the state at start-up before this command is used";

  // The call lacks both the player state and positionSecs. The answer names the state, which
  // proves that it is looked up first.
  EXPECT_EQ(h.call("player_seek", "{}"),
            (Answer{false, "state not managed for field `player` on command `player_seek`" + sentence}));
  // With the player in place the next lookup, the library, is the one that fails, even though the
  // arguments are complete.
  h.states.manage(std::make_shared<FakePlayer>());
  EXPECT_EQ(h.call("player_enqueue", R"({"trackId":"t","manual":true})"),
            (Answer{false, "state not managed for field `library` on command `player_enqueue`" + sentence}));
  // Both states are now found, so reading reaches the arguments: trackId is there and manual is
  // the first one missing.
  h.states.manage(std::make_shared<FakeLibrary>());
  EXPECT_EQ(h.call("player_enqueue", R"({"trackId":"t"})"), (Answer{false, missing("manual", "player_enqueue")}));
  // Three rejected calls have left the count at zero. The complete call below then raises it to
  // one, which shows that the counter does work.
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(h.call("player_enqueue", R"({"trackId":"t","manual":true})"), (Answer{true, "null"}));
  EXPECT_EQ(runs.load(), 1);
}

// For this argument type an absent key means no value, so bytes could easily pass as absent. They
// must give an error instead. The reader is called directly because through remote_command the
// required deviceId would be refused first.
TEST(Arguments, ABytesPayloadIsRefusedEvenForTheOptionalArgument) {
  const auto value = read_argument<std::optional<json::Value>>(Payload(Bytes{1, 2}), "remote_command", "value");
  // Stops the test here if a value came back, since error() may only be read when there is none.
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), bytes("value", "remote_command"));
}

// Uses a type local to the test, which shows that states are found by their type and need not be
// one of the fakes.
TEST(Arguments, TheRegisteredStateIsTheOneHandedToTheBody) {
  struct Counter {
    std::uint32_t calls = 0;
  };
  DispatchHarness h;
  auto counter = std::make_shared<Counter>();
  // The test keeps its own pointer to the registered object so that it can look at the same
  // counter afterwards.
  ASSERT_TRUE(h.states.manage(counter));
  EXPECT_FALSE(h.states.manage(std::make_shared<Counter>())) << "one value per type; the first stays";
  // Returns the count after the increment. Answers of 1 and then 2 mean that both calls reached
  // one lasting object; a fresh copy for each call would answer 1 twice.
  h.table.bind("player_play", [](Counter& c) { return ++c.calls; });
  EXPECT_EQ(h.call("player_play"), (Answer{true, "1"}));
  EXPECT_EQ(h.call("player_play"), (Answer{true, "2"}));
  // Read through the test's own pointer, this rules out a single copy kept by the registry, which
  // would have left this counter at 0.
  EXPECT_EQ(counter->calls, 2);
}

}  // namespace
}  // namespace orvalin
