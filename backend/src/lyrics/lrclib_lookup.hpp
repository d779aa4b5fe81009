#pragma once
// The lookup at LRCLIB: the exact match, then the search, through the process's one HTTP client;
// each request names the program and its project page and waits as long as the connection lasts.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "model/records/lyrics.hpp"

namespace orvalin {

// "Marnovik/1.0 (+{project page})".
std::string lyrics_user_agent();

// The nearest whole number, halves away from zero; saturated to the 64-bit range, NaN as 0.
std::int64_t duration_param(double secs);

// Instrumental, with a text past kMaxLyricsText, or without any text that is more than white
// space: none. Kept texts untrimmed.
OptionalLyrics lyrics_from_lrclib(const LrcLibTrack& track);

// What the service has for the track below `root` (the API root, ending "/api"): lyrics, none
// when it says it has nothing (404, 410, 400 or 422 to the search, a complete reply without
// lyrics), or the Network error when the service cannot be reached or its search gets no whole
// response, another status or a reply that is not the JSON asked for. An exact match that brings no lyrics, for
// whatever reason short of getting no response, leaves the answer to the search.
AppResult<OptionalLyrics> lookup_lrclib(std::string_view root, const std::string& title, const std::string& artist,
                                        double duration_secs);

}  // namespace orvalin
