#include "library/title_order.hpp"

#include <algorithm>
#include <numeric>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace orvalin {

std::string title_sort_key(std::string_view title) {
  // ASCII text maps the same either way, without the round trip through UTF-16.
  if (std::all_of(title.begin(), title.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(title);
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<int32_t>(title.size())));
  // The root locale: no Turkish or Lithuanian special cases, whatever the user's locale.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool title_less_ci(std::string_view a, std::string_view b) {
  // std::string compares as unsigned bytes.
  return title_sort_key(a) < title_sort_key(b);
}

void sort_by_title(std::vector<TrackDto>& tracks) {
  std::vector<std::string> keys;
  keys.reserve(tracks.size());
  for (const auto& t : tracks) keys.push_back(title_sort_key(t.title));
  std::vector<std::size_t> order(tracks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
  std::vector<TrackDto> sorted;
  sorted.reserve(tracks.size());
  for (auto i : order) sorted.push_back(std::move(tracks[i]));
  tracks = std::move(sorted);
}

}  // namespace orvalin
