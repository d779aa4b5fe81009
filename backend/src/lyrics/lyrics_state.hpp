#pragma once
#include <memory>
#include <mutex>

#include "core/data_dirs.hpp"
#include "lyrics/lyrics_cache.hpp"

namespace orvalin {

// The lyrics cache as managed state: the map behind one mutex, held while the file is rewritten.
struct LyricsState {
  std::mutex mutex;
  LyricsMap cache;
};

// Loads the cache once at start; an unresolvable path starts it empty. Never fails.
std::unique_ptr<LyricsState> new_lyrics_state(const DataDirs& dirs);

}  // namespace orvalin
