#pragma once
// The music server's track list of `tracks` tracks, every field set as a server sends it.
#include <string>

namespace orvalin::bench {

inline std::string server_track_list(int tracks) {
  std::string list = "[";
  for (int i = 0; i < tracks; ++i) {
    if (i) list += ',';
    const std::string n = std::to_string(i);
    list += R"({"id":"trk-)" + n + R"(","title":"Brano )" + n + R"(","artist":"Artista )" + std::to_string(i % 300) +
            R"(","album":"Album )" + std::to_string(i / 12) + R"(","genre":"Pop","year":2001,"durationSecs":)" +
            std::to_string(120 + i % 200) + R"(.5,"cover":"https://music.example/covers/)" + n +
            R"(.jpg","addedAt":1700000000,"sampleRate":44100,"format":"mp3"})";
  }
  return list + "]";
}

}  // namespace orvalin::bench
