/*
 * Holds a growing song library and the uploads it received. State::answer handles the search, the
 * upload and the listing of uploads under one mutex; the first two add a track through add, which
 * calls publish to script the library route again with the whole list. Reading the library
 * therefore does not pass through answer. The server's handler shares ownership of the state,
 * while the state refers back to the server by a plain pointer.
 */
#include "fake_song_shelf.hpp"

#include <httplib.h>

#include <mutex>

#include "model/json/json.hpp"

namespace orvalin::testing {

namespace {

// Three bytes make four characters, "Man" giving "TWFu"; a remainder is padded, "M" giving "TQ=="
// and "Ma" giving "TWE=". The casts to unsigned char keep bytes above 127 from spreading their
// sign into the other bits.
std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as a sum because size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kAlphabet[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// write_compact quotes and escapes the three texts, so a title containing a quotation mark still
// gives valid JSON.
std::string track_json(const std::string& id, const std::string& title, const std::string& artist) {
  return R"({"id":)" + json::write_compact(id) + R"(,"title":)" + json::write_compact(title) + R"(,"artist":)" +
         json::write_compact(artist) + R"(,"album":"Aggiunti","durationSecs":180,"cover":null})";
}

}  // namespace

struct FakeSongShelf::State {
  FakeMusicServer* server;
  mutable std::mutex mutex;
  std::vector<std::string> tracks;
  std::vector<Upload> uploads;
  int added = 0;

  // Callers hold the mutex.
  void publish() {
    std::string list = "[";
    for (const std::string& t : tracks) list += (list.size() > 1 ? "," : "") + t;
    server->route("GET", "/api/library/tracks", ScriptedReply::json(list + "]"));
  }

  std::string add(const std::string& prefix, const std::string& title, const std::string& artist) {
    // Both prefixes share one counter: a search followed by an upload gives "fetch-1" and
    // "upload-2".
    const std::string track = track_json(prefix + std::to_string(++added), title, artist);
    tracks.push_back(track);
    publish();
    return track;
  }

  std::optional<ScriptedReply> answer(const LoggedRequest& req) {
    std::lock_guard lock(mutex);
    if (req.method == "POST" && req.target == "/api/library/fetch") {
      auto body = json::parse_bytes(req.body);
      const json::Value* query = body && body->is_object() ? body->find("query") : nullptr;
      if (!query || !query->is_string()) return ScriptedReply::json(R"({"error":"query mancante"})", 400);
      const std::string& q = query->as_string();
      const std::string track = add("fetch-", q, "Trovato dal server");
      return ScriptedReply::json(R"({"ok":true,"messaggio":)" + json::write_compact("Trovato e aggiunto: «" + q + "»") +
                                 R"(,"track":)" + track + "}");
    }
    if (req.method == "POST" && req.target == "/api/library/upload") {
      const std::string name = httplib::detail::decode_url(req.header("x-filename").value_or(""), false);
      for (const Upload& u : uploads) {
        // Only the bytes are compared, not the name, and the return comes before add, so a
        // duplicate leaves the library as it was.
        if (u.body == req.body) return ScriptedReply::json(R"({"duplicate":true})");
      }
      uploads.push_back({name, req.body});
      // "a.mp3" becomes "a"; a file named just ".mp3" keeps its name rather than ending up with an
      // empty title.
      const std::string title = name.size() > 4 && name.ends_with(".mp3") ? name.substr(0, name.size() - 4) : name;
      return ScriptedReply::json(R"({"track":)" + add("upload-", title, "Caricato") + "}");
    }
    if (req.method == "GET" && req.target == "/__fake/uploads") {
      std::string list = "[";
      for (const Upload& u : uploads) {
        list += (list.size() > 1 ? "," : "") + std::string(R"({"filename":)") + json::write_compact(u.filename) +
                R"(,"base64":")" + base64(u.body) + "\"}";
      }
      return ScriptedReply::json(list + "]");
    }
    return std::nullopt;
  }
};

FakeSongShelf::FakeSongShelf(FakeMusicServer& server, std::vector<std::string> tracks)
    : state_(std::make_shared<State>()) {
  state_->server = &server;
  state_->tracks = std::move(tracks);
  {
    // publish expects the mutex to be held. Calling it here makes the starting list available
    // before the first addition.
    std::lock_guard lock(state_->mutex);
    state_->publish();
  }
  server.add_handler([state = state_](const LoggedRequest& req) { return state->answer(req); });
}

std::vector<FakeSongShelf::Upload> FakeSongShelf::uploads() const {
  std::lock_guard lock(state_->mutex);
  return state_->uploads;
}

}  // namespace orvalin::testing
