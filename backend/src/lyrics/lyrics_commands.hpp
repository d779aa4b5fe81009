#pragma once
// get_lyrics: the cache first, then LRCLIB, and every lookup's answer kept.
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "core/dispatch/command_table.hpp"
#include "lyrics/lyrics_state.hpp"

namespace orvalin {

// The build's API root; test-hook builds take ORVALIN_TEST_LRCLIB_URL instead when
// ORVALIN_TEST_HOOKS=1 is set.
std::string lrclib_api_root();

// Answers a cached entry that is final; otherwise looks the track up with no lock held, stores
// the result (nothing found keeps an older text, now confirmed) and rewrites the whole file
// while the lock is held. A failed write is ignored; an unresolvable path fails the command.
AppResult<OptionalLyrics> get_lyrics(LyricsState& state, const DataDirs& dirs, std::string_view root,
                                     const std::string& track_id, const std::string& title, const std::string& artist,
                                     double duration_secs);

void bind_lyrics_commands(CommandTable& table);

}  // namespace orvalin
