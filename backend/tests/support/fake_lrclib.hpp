#pragma once
// An LRCLIB-style lyrics service on 127.0.0.1 for tests and the window run: "/api/get" answers
// the record whose name, artist and duration (within 2 s) match, else 404; "/api/search" the
// records whose name and artist match without regard to case. Either path can be scripted
// (status, body, type, delay, a body cut off after the head) in place of the table, the service can refuse connections and
// come back on the same port, and every request is logged with its query string as sent.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_music_server.hpp"

namespace orvalin::testing {

struct LrcLibEntry {
  std::string track_name;
  std::string artist_name;
  double duration = 0;
  std::string record;  // the whole JSON object the service answers for it
};

class FakeLrcLib {
 public:
  FakeLrcLib();
  ~FakeLrcLib();
  FakeLrcLib(const FakeLrcLib&) = delete;
  FakeLrcLib& operator=(const FakeLrcLib&) = delete;

  // "http://127.0.0.1:PORT/api".
  std::string api_root() const;
  int port() const { return port_; }

  void add(LrcLibEntry entry);
  // `path` is "/api/get" or "/api/search"; the reply replaces the table's answer there.
  void script(const std::string& path, ScriptedReply reply);
  void unscript(const std::string& path);

  // Closes the listening socket: connections are refused until serve().
  void refuse();
  // Listens again on the same port.
  void serve();

  std::vector<LoggedRequest> requests() const;
  // The query strings sent to `path`, in order, not decoded.
  std::vector<std::string> queries(const std::string& path) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  int port_ = 0;
};

// The records the window run's generated tracks are known by.
void add_window_run_tracks(FakeLrcLib& service);

}  // namespace orvalin::testing
