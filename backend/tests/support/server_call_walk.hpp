#pragma once
// How each server call of the program is made against one loopback server, for the test that
// walks them all with hostile replies and the benchmark of what their worst replies cost: the
// request that answers it, the shape of its reply around a text, and the command that makes it.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "core/data_dirs.hpp"
#include "core/runtime/runtime.hpp"
#include "fake_music_server.hpp"
#include "library/library_state.hpp"
#include "model/json/json.hpp"

namespace orvalin::testing {

// What a call answered: the result's compact JSON, or the error's text.
struct Outcome {
  bool ok = false;
  std::string text;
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

// A data folder signed in to the server at `base` (a clear token, read as it stands), and what
// the commands need beside it.
struct CallEnv {
  CallEnv(std::string base, std::filesystem::path dir);
  std::string base;
  std::filesystem::path dir;
  FolderDataDirs dirs{dir};
  Runtime runtime;
  LibraryState library;
  std::filesystem::path upload_file = dir / "brano.mp3";
  int downloads = 0;
};

struct CallDriver {
  std::string method, target;
  std::string before, after;  // a reply of this call is before + text + after
  std::function<Outcome(CallEnv&)> run;
  std::string content_type = "application/json";
  // Requests on the way to this one, answered as a working server would.
  std::map<std::pair<std::string, std::string>, ScriptedReply> ahead = {};

  // The call's reply with a text of `chars` characters, or with a member of `values` zeros.
  std::string with_text(std::size_t chars) const;
  std::string with_flood(std::size_t values) const;
  // Its request answered with `reply`, those ahead of it as a working server.
  void serve(FakeMusicServer& server, ScriptedReply reply) const;
};

// Every call's driver, by the name the call is declared with.
const std::map<std::string, CallDriver>& call_drivers();

}  // namespace orvalin::testing
