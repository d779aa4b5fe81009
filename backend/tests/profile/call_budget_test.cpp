// Every server call the program makes, walked from the list its declarations put themselves in,
// against a loopback server that answers each with the hostile shapes: one string at the call's
// byte cap and past it, a text of 10,000,000 characters, a flood of values at its value cap and
// a reply that trickles just above the client's speed floor. Each is refused or cut within the
// call's budget, and its peak memory stays within what the budget allows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/application.hpp"
#include "core/token_vault.hpp"
#include "core_fakes.hpp"
#include "fake_music_server.hpp"
#include "library/library_loader.hpp"
#include "model/json/json.hpp"
#include "net/call_budget.hpp"
#include "peak_memory.hpp"
#include "profile/remote_relay.hpp"
#include "profile/server_search.hpp"
#include "server_call_walk.hpp"
#include "short_idle_limit.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using testing::CallDriver;
using testing::FakeMusicServer;
using testing::Outcome;
using testing::ScriptedReply;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Linked whole, so that every call the program declares is in the list.
[[maybe_unused]] const auto kEveryCommand = &bind_all_commands;

using testing::peak_memory;
using testing::reset_peak_memory;

// What no reply past its budget may hand on: a run of the hostile text longer than any cut leaves.
const std::string kHostileRun(kShownText.max_chars + 1, 'x');

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The longest string of a JSON value, keys included, in characters.
std::size_t longest_characters(const json::Value& v) {
  std::size_t most = 0;
  if (v.is_string()) return characters(v.as_string());
  if (v.is_array()) {
    for (const json::Value& e : v.as_array()) most = std::max(most, longest_characters(e));
  } else if (v.is_object()) {
    for (const auto& [key, member] : v.as_object()) most = std::max({most, characters(key), longest_characters(member)});
  }
  return most;
}

class CallBudgets : public ::testing::Test {
 protected:
  // A sign-in that a hostile reply lets through keeps its token.
  void SetUp() override { token_vault().use(std::make_shared<testing::MemoryKeyStore>()); }
  void TearDown() override { token_vault().use(nullptr); }

  // Each call of the program's list with its driver; a call without one fails the walk.
  void walk(const std::function<void(const std::string& name, const CallDriver&, const CallBudget&)>& each) {
    const auto& table = testing::call_drivers();
    for (const ServerCallDecl* call : server_calls()) {
      const std::string name(call->name());
      SCOPED_TRACE(name);
      const auto found = table.find(name);
      if (found == table.end()) {
        ADD_FAILURE() << "a server call without a hostile walk: add its row to drivers()";
        continue;
      }
      each(name, found->second, call->budget());
    }
  }

  testing::TempDir dir;
  FakeMusicServer server;
  testing::CallEnv env{server.base_url(), dir.path()};
};

struct ScaledBudgetTimes {
  explicit ScaledBudgetTimes(double scale) { set_budget_time_scale(scale); }
  ~ScaledBudgetTimes() { set_budget_time_scale(1.0); }
};

// What a reply may cost the back end at most: a few times its bytes and tens of bytes a value.
std::size_t allowed_memory(const CallBudget& b, std::size_t reply_bytes) {
  return 3 * std::min(reply_bytes, b.max_bytes) + 64 * std::min<std::size_t>(b.max_values, reply_bytes) + (16u << 20);
}

TEST_F(CallBudgets, EveryCallIsRefusedOrCutWithinItsBudget) {
  walk([&](const std::string& name, const CallDriver& d, const CallBudget& b) {
    // What the call hands on: a text of at most its cut, or of the record bound of lyrics.
    const std::size_t longest = b.text.max_chars != json::TextLimit::kNone ? b.text.max_chars : 128u << 10;

    struct Shape {
      std::string what;
      std::shared_ptr<const std::string> body;
      bool over_cap;
    };
    std::vector<Shape> shapes;
    const std::size_t wrapping = d.before.size() + d.after.size();
    // A stream's bound is the file's on disk, far past what a test sends.
    if (b.max_bytes <= kMaxJsonReply) {
      shapes.push_back({"one string at the byte cap", std::make_shared<const std::string>(d.with_text(b.max_bytes - wrapping)), false});
      shapes.push_back({"one byte past the byte cap", std::make_shared<const std::string>(d.with_text(b.max_bytes - wrapping + 1)), true});
    }
    shapes.push_back({"a text of 10,000,000 characters", std::make_shared<const std::string>(d.with_text(10'000'000)),
                      10'000'000 + wrapping > b.max_bytes});
    // The members around the flood take a few values of the cap.
    if (b.max_values > 100) {
      shapes.push_back({"a flood at the value cap", std::make_shared<const std::string>(d.with_flood(b.max_values - 16)), false});
    }

    for (const Shape& shape : shapes) {
      SCOPED_TRACE(shape.what);
      ScriptedReply reply;
      reply.large_body = shape.body;
      d.serve(server, reply);
      reset_peak_memory();
      const std::size_t before = peak_memory();
      const Outcome got = d.run(env);
      const std::size_t cost = peak_memory() - before;
      std::printf("%-28s %-34s reply %10zu B  peak +%10zu B  %s\n", name.c_str(), shape.what.c_str(), shape.body->size(),
                  cost, got.ok ? "taken" : "refused");
      EXPECT_LE(cost, allowed_memory(b, shape.body->size()));
      // Past its cap nothing of a reply is handed on (a change's is not even read).
      if (shape.over_cap) {
        EXPECT_EQ(got.text.find(kHostileRun), std::string::npos) << got.text.substr(0, 200);
      }
      if (!got.ok) {
        EXPECT_FALSE(got.text.empty());
        continue;
      }
      auto handed_on = json::parse_text(got.text);
      ASSERT_TRUE(handed_on) << got.text.substr(0, 200);
      EXPECT_LE(longest_characters(*handed_on), longest) << got.text.substr(0, 200);
    }
  });
}

// A list is taken as long as a large real account holds it: 50,000 tracks of every field, a
// playlist as long, a queue of them sent to this device, tens of devices, the Home's few dozen
// top entries; lists several times longer than any account's are refused before they cost more.
TEST_F(CallBudgets, ListsOfALargeAccountAreTakenAndFarLongerOnesRefused) {
  const auto repeated = [](std::size_t n, const std::string& item, const std::string& open, const std::string& close) {
    std::string list = open;
    list.reserve(open.size() + n * (item.size() + 1) + close.size());
    for (std::size_t i = 0; i < n; ++i) (list += i ? "," : "") += item;
    return list + close;
  };
  const std::string track = R"({"id":"trk-1","title":"Brano","artist":"Artista","album":"Album","genre":"Pop",)"
                            R"("year":2001,"durationSecs":180.5,"cover":"https://music.example/c.jpg",)"
                            R"("addedAt":1700000000,"sampleRate":44100,"format":"mp3"})";
  struct Case {
    std::string call;
    std::function<std::string(std::size_t)> reply;
    std::size_t real, hostile;
  };
  for (const Case& c : std::vector<Case>{
           {"library list", [&](std::size_t n) { return repeated(n, track, "[", "]"); }, 50'000, 200'000},
           {"get_playlists",
            [&](std::size_t n) { return repeated(n, R"("trk-1")", R"([{"id":"p","title":"t","description":"","tracks":[)", "]}]"); },
            50'000, 490'000},
           {"remote_heartbeat",
            [&](std::size_t n) { return repeated(n, R"("trk-1")", R"({"commands":[{"action":"play_tracks","value":[)", "]}]}"); },
            50'000, 99'900},
           {"remote_devices",
            [&](std::size_t n) {
              return repeated(n, R"({"deviceId":"d","name":"PC"})", "[", "]");
            },
            50, 24'990},
           {"get_stats",
            [&](std::size_t n) { return repeated(n, R"({"name":"Artista"})", R"({"topArtists":[)", "]}"); }, 50,
            49'990},
       }) {
    SCOPED_TRACE(c.call);
    const CallDriver& d = testing::call_drivers().at(c.call);
    for (const bool hostile : {false, true}) {
      SCOPED_TRACE(hostile ? "far longer" : "a large account's");
      const std::size_t n = hostile ? c.hostile : c.real;
      ScriptedReply reply;
      reply.large_body = std::make_shared<const std::string>(c.reply(n));
      d.serve(server, reply);
      const Outcome got = d.run(env);
      if (hostile) {
        EXPECT_TRUE(got.text.starts_with("risposta del server non valida: ")) << got.text.substr(0, 200);
      } else {
        EXPECT_TRUE(got.ok) << got.text.substr(0, 200);
      }
    }
  }
}

// A reply that brings a little more than the client's floor asks, one byte a millisecond, ends
// within the call's whole-exchange limit or at its own higher floor: never held for days. The
// budgets' times and the floor's window are shortened alike.
TEST_F(CallBudgets, AReplyThatTricklesJustAboveTheFloorEndsWithinTheCallsTime) {
  constexpr double kScale = 1.0 / 300;
  constexpr auto kWindow = 2s;
  const testing::ShortSpeedFloorWindow window(kWindow);
  const ScaledBudgetTimes scaled(kScale);
  walk([&](const std::string& name, const CallDriver& d, const CallBudget& b) {
    // Within the byte cap, so that it is not refused at its announced length.
    ScriptedReply reply;
    reply.body = d.with_text(std::min<std::size_t>(b.max_bytes, 1u << 20) - d.before.size() - d.after.size());
    reply.drip = 1ms;
    d.serve(server, reply);
    // The rescan's reply is not read: the list after it trickles.
    const CallBudget& timed = name == "library rescan" ? kLibraryListCall.budget() : b;
    std::chrono::milliseconds bound = timed.whole ? budget_time(*timed.whole) : std::chrono::milliseconds(kWindow) * 2;
    if (timed.floor_bytes > 2 * kSpeedFloorBytes) bound = std::min(bound, std::chrono::milliseconds(kWindow) * 2);
    const auto start = Clock::now();
    const Outcome got = d.run(env);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("%-28s trickle ended after %6lld ms (bound %6lld ms)  %s\n", name.c_str(),
                static_cast<long long>(took.count()), static_cast<long long>(bound.count()), got.ok ? "taken" : "refused");
    EXPECT_LE(took, bound + 1500ms);
    // Nothing of it is read whole.
    EXPECT_EQ(got.text.find(kHostileRun), std::string::npos) << "read whole: " << got.text.substr(0, 200);
  });
}

}  // namespace
}  // namespace orvalin
