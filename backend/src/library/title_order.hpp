#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "model/records/track.hpp"

namespace orvalin {

// The title with the full Unicode lower-case mapping of the whole string (final sigma included).
std::string title_sort_key(std::string_view title);

// Whether title a sorts before title b: their lower-cased UTF-8 bytes, compared byte by byte.
bool title_less_ci(std::string_view a, std::string_view b);

// Stable: tracks whose lower-cased titles are equal keep their order.
void sort_by_title(std::vector<TrackDto>& tracks);

}  // namespace orvalin
