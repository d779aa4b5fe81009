/*
 * Keeps playlists in memory and answers HTTP requests about them with JSON or a bare status. The
 * handler that attach registers passes a request to answer, which splits the path below
 * "/api/playlists" and then reads or changes the list under the state's mutex. An empty optional
 * declines the request and leaves it to the server. The handler shares ownership of the state, so
 * it keeps working after the FakePlaylists object is gone.
 */
#include "fake_playlists.hpp"

#include <httplib.h>

#include <algorithm>
#include <optional>
#include <mutex>
#include <string>

#include "model/json/json.hpp"

namespace orvalin::testing {

struct FakePlaylists::State {
  mutable std::mutex mutex;
  std::vector<Playlist> playlists;
  int next_id = 1;
};

namespace {

// "/api/playlists/a%2Fb/tracks" -> {"a/b", "tracks"}; nothing for another path.
std::optional<std::vector<std::string>> segments_below(const std::string& target, const std::string& root) {
  if (target.rfind(root, 0) != 0) return std::nullopt;
  std::vector<std::string> parts;
  std::string rest = target.substr(root.size());
  if (rest.empty()) return parts;
  // The prefix test alone would also take "/api/playlistsX"; what follows the root must start a
  // new segment.
  if (rest[0] != '/') return std::nullopt;
  std::size_t at = 1;
  for (;;) {
    const std::size_t slash = rest.find('/', at);
    // Decoding comes after the split, so an encoded slash stays inside its segment; false leaves
    // "+" as it is. "/api/playlists/" yields one empty segment, not an empty list.
    parts.push_back(
        httplib::detail::decode_url(rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at), false));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return parts;
}

// The listing as a server sends it, with a key of its own beside the four of the record.
std::string listed(const std::vector<Playlist>& playlists) {
  std::string body = "[";
  for (const Playlist& p : playlists) {
    std::string one = json::write_compact(p);
    // Goes in just before the closing brace; the leading comma relies on the record having at
    // least one key.
    one.insert(one.size() - 1, R"(,"owner":"e2e")");
    body += (body.size() > 1 ? "," : "") + one;
  }
  return body + "]";
}

std::optional<ScriptedReply> answer(FakePlaylists::State& state, const LoggedRequest& request) {
  auto parts = segments_below(request.target, "/api/playlists");
  if (!parts) return std::nullopt;
  std::lock_guard lock(state.mutex);
  auto& all = state.playlists;
  const auto& m = request.method;
  if (parts->empty()) {
    if (m == "GET") return ScriptedReply::json(listed(all));
    if (m == "POST") {
      auto body = json::read_bytes<PlaylistBody>(request.body);
      if (!body) return ScriptedReply::status_only(400);
      // The counter does not go back on a delete, so an id is not reused.
      all.push_back(Playlist{"srv-pl-" + std::to_string(state.next_id++), body->title, body->description, {}});
      return ScriptedReply::json(json::write_compact(all.back()), 201);
    }
    return std::nullopt;
  }
  // Looked up before the method is examined, so an unknown id gets 404 whatever the method.
  auto it = std::find_if(all.begin(), all.end(), [&](const Playlist& p) { return p.id == parts->front(); });
  if (it == all.end()) return ScriptedReply::status_only(404);
  if (parts->size() == 1 && m == "PUT") {
    auto body = json::read_bytes<PlaylistBody>(request.body);
    if (!body) return ScriptedReply::status_only(400);
    it->title = body->title;
    it->description = body->description;
    return ScriptedReply::status_only(204);
  }
  if (parts->size() == 1 && m == "DELETE") {
    all.erase(it);
    return ScriptedReply::status_only(204);
  }
  if (parts->size() == 2 && (*parts)[1] == "tracks" && m == "POST") {
    auto body = json::read_bytes<TrackIdBody>(request.body);
    if (!body) return ScriptedReply::status_only(400);
    // Adding a track twice keeps its first position and still answers 204.
    if (std::find(it->tracks.begin(), it->tracks.end(), body->track_id) == it->tracks.end()) {
      it->tracks.push_back(body->track_id);
    }
    return ScriptedReply::status_only(204);
  }
  if (parts->size() == 3 && (*parts)[1] == "tracks" && m == "DELETE") {
    std::erase(it->tracks, (*parts)[2]);
    return ScriptedReply::status_only(204);
  }
  return std::nullopt;
}

}  // namespace

FakePlaylists::FakePlaylists() : state_(std::make_shared<State>()) {}

void FakePlaylists::attach(FakeMusicServer& server) {
  server.add_handler([state = state_](const LoggedRequest& request) { return answer(*state, request); });
}

std::vector<Playlist> FakePlaylists::playlists() const {
  std::lock_guard lock(state_->mutex);
  return state_->playlists;
}

}  // namespace orvalin::testing
