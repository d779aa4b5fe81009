/*
 * Shapes for playlists kept in a file and for the requests that change them on a server.
 * PlaylistsFile nests Playlist, so its description relies on the one for Playlist, while the two
 * bodies carry only what a request sends. Each describe overload builds its description once and
 * returns the same object afterwards.
 */
#pragma once
#include <string>
#include <vector>

#include "model/json/record.hpp"

namespace orvalin {

struct Playlist {
  std::string id;
  std::string title;
  std::string description;
  // Only ids are held, and the vector does not stop an id from appearing twice. Order counts in
  // operator==, so the same tracks rearranged make a different playlist.
  std::vector<std::string> tracks;  // track ids in playing order

  bool operator==(const Playlist&) const = default;
};

inline const auto& describe(json::Tag<Playlist>) {
  using json::field;
  static const auto type =
      json::record<Playlist>("Playlist", field("id", &Playlist::id), field("title", &Playlist::title),
                             field("description", &Playlist::description), field("tracks", &Playlist::tracks));
  return type;
}

// The whole of playlists.json.
struct PlaylistsFile {
  std::vector<Playlist> playlists;

  bool operator==(const PlaylistsFile&) const = default;
};

inline const auto& describe(json::Tag<PlaylistsFile>) {
  static const auto type =
      json::record<PlaylistsFile>("PlaylistsFile", json::field("playlists", &PlaylistsFile::playlists));
  return type;
}

// Body of creating or editing a server playlist.
struct PlaylistBody {
  std::string title;
  std::string description;
};

inline const auto& describe(json::Tag<PlaylistBody>) {
  using json::field;
  // Neither the id nor the tracks are part of this body, so an edit sent with it carries title and
  // description only.
  static const auto type = json::record<PlaylistBody>("PlaylistBody", field("title", &PlaylistBody::title),
                                                      field("description", &PlaylistBody::description));
  return type;
}

// Body of adding a track to a server playlist.
struct TrackIdBody {
  std::string track_id;
};

inline const auto& describe(json::Tag<TrackIdBody>) {
  static const auto type = json::record<TrackIdBody>("TrackIdBody", json::field("trackId", &TrackIdBody::track_id));
  return type;
}

}  // namespace orvalin
