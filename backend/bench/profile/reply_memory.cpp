// What a reply costs in memory against its own size (the bytes held once): get_stats against a
// 31 MB reply of empty arrays, alone and eight at once, and the profile library load of a
// 50,000-track list.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_size.hpp"
#include "child_music_server.hpp"
#include "core/data_dirs.hpp"
#include "fake_music_server.hpp"
#include "library/library_loader.hpp"
#include "model/json/json.hpp"
#include "proc_status.hpp"
#include "profile/account_data.hpp"
#include "server_track_list.hpp"
#include "temp_dir.hpp"

namespace {

using namespace orvalin;
using bench::reset_peak;
using bench::status_kb;

std::string empty_arrays(std::size_t bytes) {
  std::string flood = "[[]";
  flood.reserve(bytes + 2);
  while (flood.size() + 3 < bytes) flood += ",[]";
  return flood + "]";
}


// The peak growth of this process while `run` runs, in MB. What earlier runs freed goes back to
// the system first, or a later run would grow into it unseen.
double peak_growth_mb(const std::function<void()>& run) {
  malloc_trim(0);
  const long rss_before = status_kb(getpid(), "VmRSS");
  const long hwm_before = reset_peak() ? status_kb(getpid(), "VmHWM") : rss_before;
  run();
  return static_cast<double>(status_kb(getpid(), "VmHWM") - hwm_before) / 1024.0;
}

std::string answer(const AppResult<json::Value>& r) {
  if (!r) return "refused: " + r.error().display();
  const std::string text = json::write_compact(*r);
  return text.size() > 40 ? "answered " + std::to_string(text.size()) + " bytes" : "answered " + text;
}

}  // namespace

int main() {
  const std::size_t stats_bytes = bench::size<std::size_t>(31'000'000, 1'000'000);
  const int tracks = bench::size(50'000, 300);
  const std::string stats = empty_arrays(stats_bytes);
  const std::string library = bench::server_track_list(tracks);

  const bench::ChildMusicServer server([&](testing::FakeMusicServer& fake) {
    testing::ScriptedReply flood;
    flood.large_body = std::make_shared<const std::string>(stats);
    fake.route("GET", "/api/me/stats", flood);
    testing::ScriptedReply list;
    list.large_body = std::make_shared<const std::string>(library);
    fake.route("GET", "/api/library/tracks", list);
    return nullptr;
  });

  int failures = 0;
  {
    testing::TempDir dir;
    // An older file's clear token: read as it stands, no key store needed.
    testing::write_file(dir / "settings.json", R"({"active_source":"profile","server_url":")" + server.base_url() +
                                                   R"(","auth_token":"tok"})");
    FolderDataDirs dirs(dir.path());
    const AccountQuery& get_stats = account_query("get_stats");
    const double reply_mb = static_cast<double>(stats.size()) / 1e6;

    std::string one;
    const double alone = peak_growth_mb([&] { one = answer(run_account_query(dirs, get_stats)); });
    std::printf("get_stats, %.1f MB of empty arrays: %s\n", reply_mb, one.c_str());
    std::printf("  peak growth %.1f MB, %.2fx the reply's size\n", alone, alone / reply_mb);

    std::vector<std::string> eight(8);
    const double together = peak_growth_mb([&] {
      std::vector<std::thread> calls;
      for (std::string& a : eight) calls.emplace_back([&] { a = answer(run_account_query(dirs, get_stats)); });
      for (std::thread& t : calls) t.join();
    });
    std::printf("  eight at once: peak growth %.1f MB, %.2fx the eight replies' size\n", together,
                together / (8 * reply_mb));
    // Refused or answered, but within the target either way.
    if (alone > 300) ++failures;

    Runtime runtime;
    LibraryState state;
    const double list_mb = static_cast<double>(library.size()) / 1e6;
    std::size_t loaded = 0;
    const double load = peak_growth_mb([&] {
      auto tracks_loaded = load_library(dirs, runtime, state);
      if (tracks_loaded) loaded = tracks_loaded->size();
      else std::printf("library load refused: %s\n", tracks_loaded.error().display().c_str());
    });
    std::printf("library list of %d tracks (%.1f MB): %zu loaded, peak growth %.1f MB, %.2fx the reply's size\n", tracks,
                list_mb, loaded, load, load / list_mb);
    if (loaded != static_cast<std::size_t>(tracks)) ++failures;
  }

  return failures ? 1 : 0;
}
