/*
 * Builds the lyrics state at start, with its map already filled when the cache path resolves.
 */
#include "lyrics/lyrics_state.hpp"

#include <memory>

namespace orvalin {

std::unique_ptr<LyricsState> new_lyrics_state(const DataDirs& dirs) {
  auto state = std::make_unique<LyricsState>();
  if (auto path = lyrics_cache_path(dirs)) state->cache = load_lyrics_cache(*path);
  return state;
}

}  // namespace orvalin
