/*
 * Serves LRCLIB-style lookups from a table of entries, over an httplib server that can be stopped
 * and started again. A request runs on a server thread through Impl::answer, which logs it, picks
 * a reply and waits out its delay; the route handler in listen() then turns that reply into a
 * response. The table, scripts and log live beside the server, not in it, so they survive refuse()
 * and serve().
 */
#include "fake_lrclib.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace orvalin::testing {

namespace {

// Goes through unsigned char because std::tolower is undefined for negative values, which the
// bytes of accented letters can be.
std::string folded(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

}  // namespace

// The mutex guards the table, scripts, log and stopping flag. The server and thread members are
// not guarded, so refuse(), serve() and the destructor must not overlap.
struct FakeLrcLib::Impl {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<LrcLibEntry> table;
  std::map<std::string, ScriptedReply> scripted;
  std::vector<LoggedRequest> log;
  bool stopping = false;

  std::unique_ptr<httplib::Server> server;
  std::thread thread;

  // The request is logged before any delay, so a test can see it in requests() while its reply is
  // still waiting.
  ScriptedReply answer(const httplib::Request& req) {
    std::unique_lock lock(mutex);
    LoggedRequest entry{req.method, req.target, {}, req.body};
    for (const auto& [name, value] : req.headers) entry.headers.emplace(folded(name), value);
    log.push_back(std::move(entry));

    ScriptedReply reply = ScriptedReply::json(R"({"code":404,"name":"TrackNotFound","message":"Failed to find specified track"})", 404);
    // Scripts are keyed by the path without its query string, so one script covers every lookup on
    // that path.
    if (auto it = scripted.find(req.path); it != scripted.end()) {
      reply = it->second;
    } else if (req.path == "/api/get") {
      const std::string name = param(req, "track_name"), artist = param(req, "artist_name");
      // A missing or unreadable duration stays NaN, and every comparison with NaN is false, so no
      // entry matches and the 404 stands.
      double duration = NAN;
      try {
        duration = std::stod(param(req, "duration"));
      } catch (...) {
      }
      for (const LrcLibEntry& e : table) {
        // For an entry of 20 s, 18 to 22 match. The first match in the order of adding wins.
        if (e.track_name == name && e.artist_name == artist && std::fabs(e.duration - duration) <= 2) {
          reply = ScriptedReply::json(e.record);
          break;
        }
      }
    } else if (req.path == "/api/search") {
      const std::string name = folded(param(req, "track_name")), artist = folded(param(req, "artist_name"));
      std::string body = "[";
      for (const LrcLibEntry& e : table) {
        // The body holds just "[" until the first record, so a size above 1 means a comma is due.
        // No match gives "[]".
        if (folded(e.track_name) == name && folded(e.artist_name) == artist) body += (body.size() > 1 ? "," : "") + e.record;
      }
      reply = ScriptedReply::json(body + "]");
    }
    // The wait gives up the mutex, so other requests go on meanwhile, and stop() cuts it short.
    if (reply.delay.count() > 0) changed.wait_for(lock, reply.delay, [this] { return stopping; });
    return reply;
  }

  // Binds `port` (0: any free one) and serves on a thread of its own.
  int listen(int port) {
    // stop() discards the old server, so each listen builds a new one with its settings and route.
    server = std::make_unique<httplib::Server>();
    // One request per connection: a stop never waits for an idle kept-alive connection.
    server->set_keep_alive_max_count(1);
    server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ScriptedReply reply = answer(req);
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) res.set_header(name, value);
      if (reply.cut_after_head) {
        // Promises 64 bytes more than it sends: a 10-byte body is announced as 74, so the client
        // sees a broken transfer.
        res.set_content_provider(reply.body.size() + 64, reply.content_type,
                                 [part = reply.body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   if (!part.empty()) sink.write(part.data(), part.size());
                                   return false;  // closes before the promised length
                                 });
      } else if (!reply.body.empty()) {
        res.set_content(reply.body, reply.content_type);
      }
    });
    const int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
                                : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) throw std::runtime_error("the fake lyrics service cannot listen on 127.0.0.1");
    httplib::Server* s = server.get();
    // The raw pointer stays valid because stop() joins this thread before it resets the server.
    // The loop below returns only once the server runs, so that a stop() right after finds it
    // running.
    thread = std::thread([s] { s->listen_after_bind(); });
    while (!s->is_running()) std::this_thread::yield();
    return bound;
  }

  // Does nothing when already stopped, so refuse() can be repeated or followed by the destructor.
  void stop() {
    if (!server) return;
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    // Wakes delayed replies first; otherwise the join would last as long as the longest delay. The
    // mutex is free by now, because those replies need it to finish.
    changed.notify_all();
    server->stop();
    thread.join();
    server.reset();
    std::lock_guard lock(mutex);
    // Cleared for a later serve(), whose delayed replies would otherwise return at once.
    stopping = false;
  }
};

FakeLrcLib::FakeLrcLib() : impl_(std::make_shared<Impl>()) { port_ = impl_->listen(0); }

FakeLrcLib::~FakeLrcLib() { impl_->stop(); }

std::string FakeLrcLib::api_root() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }

void FakeLrcLib::add(LrcLibEntry entry) {
  std::lock_guard lock(impl_->mutex);
  impl_->table.push_back(std::move(entry));
}

void FakeLrcLib::script(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripted[path] = std::move(reply);
}

void FakeLrcLib::unscript(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripted.erase(path);
}

void FakeLrcLib::refuse() { impl_->stop(); }

void FakeLrcLib::serve() {
  // Passing the first port keeps api_root() valid for clients that already hold it.
  if (!impl_->server) impl_->listen(port_);
}

std::vector<LoggedRequest> FakeLrcLib::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<std::string> FakeLrcLib::queries(const std::string& path) const {
  std::vector<std::string> out;
  for (const LoggedRequest& r : requests()) {
    // "/api/get?duration=20" splits into "/api/get" and "duration=20"; a target without "?" gives
    // an empty query.
    const std::size_t q = r.target.find('?');
    if (r.target.substr(0, q) == path) out.push_back(q == std::string::npos ? std::string() : r.target.substr(q + 1));
  }
  return out;
}

void add_window_run_tracks(FakeLrcLib& service) {
  // Eight lines over the first 16 s of the generated track "Canzone del testo".
  std::string synced;
  const char* lines[] = {"Prima riga del testo", "Seconda riga", "Terza riga, un po' più lunga delle altre",
                         "Quarta riga", "Quinta riga", "Sesta riga", "Settima riga", "Ultima riga"};
  for (int i = 0; i < 8; ++i) {
    char stamp[16];
    // Stamps run from 00:00 to 00:14, two seconds apart.
    std::snprintf(stamp, sizeof stamp, "[00:%02d.00]", i * 2);
    // Backslash and n as two characters: the JSON escape for a line break, since this text goes
    // straight into a record.
    synced += std::string(i ? "\\n" : "") + stamp + lines[i];
  }
  service.add({"Canzone del testo", "Voce di prova", 20,
               R"({"id":1,"trackName":"Canzone del testo","artistName":"Voce di prova","duration":20,"instrumental":false,)"
               R"("plainLyrics":"Prima riga del testo","syncedLyrics":")" + synced + "\"}"});
  // The longest synchronised text the lookup passes on: 3,000 lines 10 ms apart (about 108 KB).
  std::string lunghe;
  for (int i = 0; i < 3000; ++i) {
    char line[48];
    // The index counts hundredths of a second: 1234 becomes [00:12.34], and the last, 2999,
    // [00:29.99], inside the 32 s track.
    std::snprintf(line, sizeof line, "%s[00:%02d.%02d]Riga %04d del testo lungo", i ? "\\n" : "", i / 100, i % 100, i);
    lunghe += line;
  }
  service.add({"Testo lunghissimo", "Voce di prova", 32,
               R"({"id":3,"trackName":"Testo lunghissimo","artistName":"Voce di prova","duration":32,"instrumental":false,)"
               R"("plainLyrics":null,"syncedLyrics":")" + lunghe + "\"}"});
  // Plain words only.
  service.add({"Brano di riserva", "Voce di prova", 20,
               R"({"id":2,"trackName":"Brano di riserva","artistName":"Voce di prova","duration":20,"instrumental":false,)"
               R"("plainLyrics":"Parole semplici\nsenza tempi","syncedLyrics":null})"});
}

}  // namespace orvalin::testing
