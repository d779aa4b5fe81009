#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "model/records/track.hpp"

namespace orvalin {

// What the scan knows of one audio file.
struct CacheEntry {
  std::uint64_t mtime = 0;  // whole seconds since 1970; 0 when the file system gives none
  std::uint64_t size = 0;
  TrackDto track;

  bool operator==(const CacheEntry&) const = default;
};

inline const auto& describe(json::Tag<CacheEntry>) {
  using json::field;
  static const auto type = json::record<CacheEntry>("CacheEntry", field("mtime", &CacheEntry::mtime),
                                                    field("size", &CacheEntry::size),
                                                    field("track", &CacheEntry::track));
  return type;
}

// The whole of scan_cache.json, keyed by the path relative to the music folder.
struct ScanCache {
  std::map<std::string, CacheEntry> entries;

  bool operator==(const ScanCache&) const = default;
};

inline const auto& describe(json::Tag<ScanCache>) {
  static const auto type = json::record<ScanCache>("ScanCache", json::field("entries", &ScanCache::entries));
  return type;
}

}  // namespace orvalin
