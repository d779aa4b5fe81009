#pragma once
// lyrics_cache.json: every lookup's answer, by track id, kept across runs.
#include <filesystem>
#include <map>
#include <string>

#include "core/app_error.hpp"
#include "model/records/lyrics.hpp"

namespace orvalin {

using LyricsMap = std::map<std::string, OptionalLyrics>;

// The current layout, else the older one converted, else empty; never fails, never logs. An
// entry whose text is past kMaxLyricsText reads as nothing found.
LyricsMap load_lyrics_cache(const std::filesystem::path& path);
// A text becomes plain lyrics still to be checked for a synchronised version; null stays none.
LyricsMap migrate_legacy_lyrics(const LegacyCache& legacy);
// The whole map in the current layout, through the data file writer.
AppResult<void> save_lyrics_cache(const std::filesystem::path& path, const LyricsMap& cache);

}  // namespace orvalin
