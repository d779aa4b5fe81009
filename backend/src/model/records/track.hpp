#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/json/record.hpp"

namespace orvalin {

// One track of the library, from the scan, from the server's list or from the scan cache.
struct TrackDto {
  std::string id;
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;
  std::optional<std::uint32_t> year;
  double duration_secs = 0.0;
  std::optional<std::string> cover;  // a file in the covers folder, or an http(s) address
  std::uint64_t added_at = 0;        // seconds since 1970; 0: not known
  std::uint32_t sample_rate = 44100;
  std::string format = "mp3";

  bool operator==(const TrackDto&) const = default;
};

inline const auto& describe(json::Tag<TrackDto>) {
  using json::field;
  using json::with_default;
  static const auto type = json::record<TrackDto>(
      "TrackDto", field("id", &TrackDto::id), field("title", &TrackDto::title),
      field("artist", &TrackDto::artist), field("album", &TrackDto::album, with_default()),
      field("genre", &TrackDto::genre, with_default()), field("year", &TrackDto::year, with_default()),
      field("durationSecs", &TrackDto::duration_secs), field("cover", &TrackDto::cover),
      field("addedAt", &TrackDto::added_at, with_default()),
      field("sampleRate", &TrackDto::sample_rate, with_default(std::uint32_t{44100})),
      field("format", &TrackDto::format, with_default(std::string("mp3"))));
  return type;
}

// The server's track list: a JSON array of records.
using TrackList = std::vector<TrackDto>;

}  // namespace orvalin
