#pragma once
// The server's side of adding songs, on the fake music server: the search finds every query and
// adds a track named after it; an upload keeps its body and adds a track named after its file,
// or answers a duplicate for bytes it already holds. The library list grows with both, and
// GET "/__fake/uploads" tells a window test what arrived.
#include <memory>
#include <string>
#include <vector>

#include "fake_music_server.hpp"

namespace orvalin::testing {

class FakeSongShelf {
 public:
  // `tracks`: the library's starting records, each one JSON object.
  FakeSongShelf(FakeMusicServer& server, std::vector<std::string> tracks);

  struct Upload {
    std::string filename;  // the x-filename header, decoded
    std::string body;
  };
  std::vector<Upload> uploads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvalin::testing
