#pragma once
// The account's playlists as a music server keeps them, served by a FakeMusicServer: ids of the
// server's own ("srv-pl-1", …), a create answered 201 with the record, every other change 204,
// an unknown playlist 404. Each playlist it lists carries a key the record does not define.
#include <memory>
#include <vector>

#include "fake_music_server.hpp"
#include "model/records/playlist.hpp"

namespace orvalin::testing {

class FakePlaylists {
 public:
  FakePlaylists();
  // Serves the six playlist routes on `server` from now on.
  void attach(FakeMusicServer& server);
  std::vector<Playlist> playlists() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvalin::testing
