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
#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "core_fakes.hpp"
#include "fake_music_server.hpp"
#include "peak_memory.hpp"
#include "library/library_commands.hpp"
#include "library/library_loader.hpp"
#include "lyrics/lrclib_lookup.hpp"
#include "model/json/json.hpp"
#include "net/call_budget.hpp"
#include "net/profile_session.hpp"
#include "playlists/playlist_commands.hpp"
#include "profile/account_data.hpp"
#include "profile/device_sign_in.hpp"
#include "profile/profile_commands.hpp"
#include "profile/remote_relay.hpp"
#include "profile/server_search.hpp"
#include "profile/track_transfer.hpp"
#include "profile/update_check.hpp"
#include "profile/uploads.hpp"
#include "session_settings.hpp"
#include "short_idle_limit.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using testing::FakeMusicServer;
using testing::ScriptedReply;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Linked whole, so that every call the program declares is in the list.
[[maybe_unused]] const auto kEveryCommand = &bind_all_commands;

using testing::peak_memory;
using testing::reset_peak_memory;

// What no reply past its budget may hand on: a run of the hostile text longer than any cut leaves.
const std::string kHostileRun(kShownText.max_chars + 1, 'x');

struct Outcome {
  bool ok = false;
  std::string text;  // the result's compact JSON, or the error's text
};

template <class T>
Outcome outcome(const AppResult<T>& r) {
  if (!r) return {false, r.error().display()};
  if constexpr (std::is_void_v<T>) {
    return {true, "null"};
  } else {
    return {true, json::write_compact(*r)};
  }
}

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
  void SetUp() override {
    token_vault().use(std::make_shared<testing::MemoryKeyStore>());
    ASSERT_TRUE(save_settings(dir.path() / "settings.json", testing::session_settings("profile", base(), "tok")));
    std::ofstream(upload_file) << std::string(4096, 'm');
  }
  void TearDown() override { token_vault().use(nullptr); }

  std::string base() const { return server.base_url(); }

  // How one call is made: the request the hostile reply answers, the shape of its reply around
  // the text or the values put in it, and the command that makes it.
  struct Driver {
    std::string method, target;
    std::string before, after;  // a reply of this call is before + text + after
    std::function<Outcome()> run;
    std::string content_type = "application/json";
    // Requests on the way to this one, answered as a working server would.
    std::map<std::pair<std::string, std::string>, ScriptedReply> ahead = {};
  };

  std::map<std::string, Driver> drivers() {
    const auto account = [this](const char* command) {
      return [this, command] { return outcome(run_account_query(dirs, account_query(command))); };
    };
    const std::string value_before = R"({"a":")", value_after = R"("})";
    const std::string track_before = R"([{"id":"1","title":")";
    const std::string track_after = R"(","artist":"a","durationSecs":1,"cover":null}])";
    const std::string playlist_before = R"({"id":"p","title":")";
    const std::string playlist_after = R"(","description":"d","tracks":[]})";
    const std::string lyrics_before = R"({"plainLyrics":")", lyrics_after = R"(","syncedLyrics":null,"instrumental":false})";
    const ScriptedReply no_lyrics = ScriptedReply::status_only(404);
    const std::string lyrics_get = "/get?" + query_string({{"track_name", "t"}, {"artist_name", "a"}, {"duration", "180"}});
    const std::string lyrics_search = "/search?" + query_string({{"track_name", "t"}, {"artist_name", "a"}});
    const ScriptedReply approved = ScriptedReply::json(R"({"status":"approved","token":"tok2"})");
    return {
        {"library list", {"GET", "/api/library/tracks", track_before, track_after,
                          [this] { return outcome(scan_library(dirs, runtime, library)); }}},
        {"library rescan", {"POST", "/api/library/rescan", value_before, value_after,
                            [this] { return outcome(refresh_library(dirs, runtime, library)); }, "application/json",
                            {{{"GET", "/api/library/tracks"}, ScriptedReply::json("[]")}}}},
        {"get_stats", {"GET", "/api/me/stats", value_before, value_after, account("get_stats")}},
        {"get_plan", {"GET", "/api/me/plan", value_before, value_after, account("get_plan")}},
        {"get_storage_usage", {"GET", "/api/library/usage", value_before, value_after, account("get_storage_usage")}},
        {"get_favorites", {"GET", "/api/me/favorites", value_before, value_after, account("get_favorites")}},
        {"get_listen_history", {"GET", "/api/me/history", value_before, value_after, account("get_listen_history")}},
        {"set_favorite", {"PUT", "/api/me/favorites/t1", value_before, value_after,
                          [this] { return outcome(set_favorite(dirs, "t1", true)); }}},
        {"clear_listen_history", {"DELETE", "/api/me/history", value_before, value_after, account("clear_listen_history")}},
        {"profile_login", {"POST", "/api/auth/login", R"({"token":")", R"("})",
                           [this] { return outcome(profile_login(dirs, "mario", "pw")); }}},
        {"sso_start", {"POST", "/api/app-auth/start", R"({"code":"c","verifyUrl":")", R"("})",
                       [this] { return outcome(sso_start(dirs, base())); }}},
        {"sso_poll", {"POST", "/api/app-auth/poll", R"({"status":")", R"("})",
                      [this] { return outcome(sso_poll(dirs, base(), base(), "c")); }}},
        {"sso_poll verify", {"GET", "/api/auth/verify", R"({"account":{"username":")", R"("}})",
                             [this] { return outcome(sso_poll(dirs, base(), base(), "c")); }, "application/json",
                             {{{"POST", "/api/app-auth/poll"}, approved}}}},
        {"fetch_track", {"POST", "/api/library/fetch", R"({"messaggio":")", R"("})",
                         [this] { return outcome(fetch_track(dirs, "q", budget_time(kFetchTrackTimeLimit))); }}},
        {"upload_track", {"POST", "/api/library/upload", R"({"track":{"id":"u1","title":")", R"("}})",
                          [this] { return outcome(upload_track_bytes(ProfileSession{base(), "tok"}, upload_file)); }}},
        {"track file", {"GET", "/api/library/stream/t1", "ID3", "",
                        [this] {
                          const auto target = dir.path() / "offline" / ("t" + std::to_string(++downloads) + ".mp3");
                          return outcome(download_stream(base(), "tok", "t1", target));
                        },
                        "audio/mpeg"}},
        {"check_update", {"GET", std::string(kReleasePath), R"({"version":"4.5.0","notes":")", R"("})",
                          [this] { return outcome(check_update(base(), "4.4.0")); }}},
        {"get_playlists", {"GET", "/api/playlists", "[" + playlist_before, playlist_after + "]",
                           [this] { return outcome(get_playlists(dirs)); }}},
        {"create_playlist", {"POST", "/api/playlists", playlist_before, playlist_after,
                             [this] { return outcome(create_playlist(dirs, "t", "d")); }}},
        {"update_playlist", {"PUT", "/api/playlists/p", value_before, value_after,
                             [this] { return outcome(update_playlist(dirs, "p", "t", "d")); }}},
        {"delete_playlist", {"DELETE", "/api/playlists/p", value_before, value_after,
                             [this] { return outcome(delete_playlist(dirs, "p")); }}},
        {"add_track_to_playlist", {"POST", "/api/playlists/p/tracks", value_before, value_after,
                                   [this] { return outcome(add_track_to_playlist(dirs, "p", "t1")); }}},
        {"remove_track_from_playlist", {"DELETE", "/api/playlists/p/tracks/t1", value_before, value_after,
                                        [this] { return outcome(remove_track_from_playlist(dirs, "p", "t1")); }}},
        {"remote_heartbeat", {"POST", "/api/remote/heartbeat", R"({"commands":[{"action":")", R"("}]})",
                              [this] {
                                return outcome(remote_heartbeat(dirs, "d1", "PC", "linux", std::nullopt, false,
                                                                budget_time(kHeartbeatTimeLimit)));
                              }}},
        {"remote_devices", {"GET", "/api/remote/devices", R"([{"deviceId":"d2","name":")", R"("}])",
                            [this] { return outcome(remote_devices(dirs)); }}},
        {"remote_command", {"POST", "/api/remote/command", value_before, value_after,
                            [this] { return outcome(remote_command(dirs, "d2", "next", std::nullopt)); }}},
        {"remote_set_output", {"POST", "/api/remote/output", value_before, value_after,
                               [this] { return outcome(remote_set_output(dirs, "d2")); }}},
        {"remote_bye", {"POST", "/api/remote/bye", value_before, value_after,
                        [this] { return outcome(remote_bye(dirs, "d1")); }}},
        {"lyrics get", {"GET", lyrics_get, lyrics_before, lyrics_after,
                        [this] { return outcome(lookup_lrclib(base(), "t", "a", 180)); }, "application/json",
                        {{{"GET", lyrics_search}, ScriptedReply::json("[]")}}}},
        {"lyrics search", {"GET", lyrics_search, "[" + lyrics_before, lyrics_after + "]",
                           [this] { return outcome(lookup_lrclib(base(), "t", "a", 180)); }, "application/json",
                           {{{"GET", lyrics_get}, no_lyrics}}}},
    };
  }

  // Each call of the program's list with its driver; a call without one fails the walk.
  void walk(const std::function<void(const std::string& name, const Driver&, const CallBudget&)>& each) {
    const auto table = drivers();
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

  // The route of the driver answered with `reply`, the requests ahead of it as a working server.
  void answer(const Driver& d, ScriptedReply reply) {
    reply.content_type = d.content_type;
    for (const auto& [request, ahead] : d.ahead) server.route(request.first, request.second, ahead);
    server.route(d.method, d.target, std::move(reply));
  }

  testing::TempDir dir;
  FolderDataDirs dirs{dir.path()};
  FakeMusicServer server;
  Runtime runtime;
  LibraryState library;
  std::filesystem::path upload_file = dir.path() / "brano.mp3";
  int downloads = 0;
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
  walk([&](const std::string& name, const Driver& d, const CallBudget& b) {
    // What the call hands on: a text of at most its cut, or of the record bound of lyrics.
    const std::size_t longest = b.text.max_chars != json::TextLimit::kNone ? b.text.max_chars : 128u << 10;

    struct Shape {
      std::string what;
      std::shared_ptr<const std::string> body;
      bool over_cap;
    };
    std::vector<Shape> shapes;
    const auto text_reply = [&](std::size_t text) {
      std::string body = d.before;
      body.append(text, 'x');
      body += d.after;
      return body;
    };
    const std::size_t wrapping = d.before.size() + d.after.size();
    // A stream's bound is the file's on disk, far past what a test sends.
    if (b.max_bytes <= kMaxJsonReply) {
      shapes.push_back({"one string at the byte cap", std::make_shared<const std::string>(text_reply(b.max_bytes - wrapping)), false});
      shapes.push_back({"one byte past the byte cap", std::make_shared<const std::string>(text_reply(b.max_bytes - wrapping + 1)), true});
    }
    shapes.push_back({"a text of 10,000,000 characters", std::make_shared<const std::string>(text_reply(10'000'000)),
                      10'000'000 + wrapping > b.max_bytes});
    // The members around the flood take a few values of the cap.
    if (b.max_values > 100) {
      std::string flood = d.before + "\",\"flood\":[0";
      for (std::size_t i = 1; i < b.max_values - 16; ++i) flood += ",0";
      flood += "],\"b\":\"" + d.after;
      shapes.push_back({"a flood at the value cap", std::make_shared<const std::string>(std::move(flood)), false});
    }

    for (const Shape& shape : shapes) {
      SCOPED_TRACE(shape.what);
      ScriptedReply reply;
      reply.large_body = shape.body;
      answer(d, reply);
      reset_peak_memory();
      const std::size_t before = peak_memory();
      const Outcome got = d.run();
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

// A reply that brings a little more than the client's floor asks, one byte a millisecond, ends
// within the call's whole-exchange limit or at its own higher floor: never held for days. The
// budgets' times and the floor's window are shortened alike.
TEST_F(CallBudgets, AReplyThatTricklesJustAboveTheFloorEndsWithinTheCallsTime) {
  constexpr double kScale = 1.0 / 300;
  constexpr auto kWindow = 2s;
  const testing::ShortSpeedFloorWindow window(kWindow);
  const ScaledBudgetTimes scaled(kScale);
  walk([&](const std::string& name, const Driver& d, const CallBudget& b) {
    // Within the byte cap, so that it is not refused at its announced length.
    ScriptedReply reply;
    reply.body = d.before + std::string(std::min<std::size_t>(b.max_bytes, 1u << 20) - d.before.size() - d.after.size(), 'x') + d.after;
    reply.drip = 1ms;
    answer(d, reply);
    // The rescan's reply is not read: the list after it trickles.
    const CallBudget& timed = name == "library rescan" ? kLibraryListCall.budget() : b;
    std::chrono::milliseconds bound = timed.whole ? budget_time(*timed.whole) : std::chrono::milliseconds(kWindow) * 2;
    if (timed.floor_bytes > 2 * kSpeedFloorBytes) bound = std::min(bound, std::chrono::milliseconds(kWindow) * 2);
    const auto start = Clock::now();
    const Outcome got = d.run();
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
