#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "model/json/record.hpp"

namespace orvalin {

struct Lyrics {
  std::optional<std::string> plain;
  std::optional<std::string> synced;  // LRC text as the service sent it
  bool synced_checked = false;        // false for entries carried over from the older layout

  bool operator==(const Lyrics&) const = default;
};

inline const auto& describe(json::Tag<Lyrics>) {
  using json::field;
  static const auto type =
      json::record<Lyrics>("Lyrics", field("plain", &Lyrics::plain), field("synced", &Lyrics::synced),
                           field("synced_checked", &Lyrics::synced_checked, json::with_default()));
  return type;
}

// The longest lyrics text taken, about 3,000 lines where songs have a few hundred. Anyone can
// publish to the service: a longer text is no lyrics, only a load on the page.
inline constexpr std::size_t kMaxLyricsText = std::size_t{128} << 10;

inline bool overlong_lyrics(const std::optional<std::string>& plain, const std::optional<std::string>& synced) {
  return (plain && plain->size() > kMaxLyricsText) || (synced && synced->size() > kMaxLyricsText);
}

// A cached lookup: lyrics, or none when the lookup found nothing.
using OptionalLyrics = std::optional<Lyrics>;

struct LyricsCache {
  std::map<std::string, OptionalLyrics> entries;

  bool operator==(const LyricsCache&) const = default;
};

inline const auto& describe(json::Tag<LyricsCache>) {
  static const auto type =
      json::record<LyricsCache>("LyricsCache", json::field("entries", &LyricsCache::entries));
  return type;
}

// The older layout of lyrics_cache.json: read, never written.
struct LegacyCache {
  std::map<std::string, std::optional<std::string>> entries;
};

inline const auto& describe(json::Tag<LegacyCache>) {
  static const auto type =
      json::record<LegacyCache>("LegacyCache", json::field("entries", &LegacyCache::entries));
  return type;
}

// The keys the lookup reads from one LRCLIB track record.
struct LrcLibTrack {
  std::optional<std::string> plain_lyrics;
  std::optional<std::string> synced_lyrics;
  std::optional<bool> instrumental;

  bool operator==(const LrcLibTrack&) const = default;
};

inline const auto& describe(json::Tag<LrcLibTrack>) {
  using json::field;
  static const auto type = json::record<LrcLibTrack>(
      "LrcLibTrack", field("plainLyrics", &LrcLibTrack::plain_lyrics),
      field("syncedLyrics", &LrcLibTrack::synced_lyrics), field("instrumental", &LrcLibTrack::instrumental));
  return type;
}

}  // namespace orvalin
