// Arbitrary bytes through every record reader: no crash, no hang, and whatever reads must
// write and read back to the same text; on valid UTF-8 the text and reply readers agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/json/json.hpp"
#include "model/records/lyrics.hpp"
#include "model/records/playlist.hpp"
#include "model/records/scan_cache.hpp"
#include "model/records/settings.hpp"
#include "model/records/sign_in.hpp"
#include "model/records/track.hpp"

namespace {

using namespace orvalin;

[[noreturn]] void fault(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

template <class T>
void check(std::string_view input) {
  auto as_bytes = json::read_bytes<T>(input);
  if (json::is_valid_utf8(input)) {
    auto as_text = json::read_text<T>(input);
    if (as_text.has_value() != as_bytes.has_value()) fault("text and bytes readers disagree", input);
    if (!as_text && as_text.error() != as_bytes.error()) fault("different failures", as_text.error().to_string());
  }
  if (!as_bytes) {
    if (as_bytes.error().message.empty()) fault("failure without a message", input);
    return;
  }
  const std::string once = json::write_compact(*as_bytes);
  auto again = json::read_text<T>(once);
  if (!again) fault("written text does not read back", once + " / " + again.error().to_string());
  if (json::write_compact(*again) != once) fault("round trip changed the text", once);
  auto indented = json::read_text<T>(json::write_indented(*as_bytes));
  if (!indented || json::write_compact(*indented) != once) fault("indented form differs", once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the record, the rest is the input.
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: check<json::Value>(input); break;
    case 1: check<TrackList>(input); break;
    case 2: check<Settings>(input); break;
    case 3: check<ScanCache>(input); break;
    case 4: check<LyricsCache>(input); break;
    case 5: check<PlaylistsFile>(input); break;
    case 6: check<SsoPoll>(input); break;
    default: check<LrcLibTrack>(input); break;
  }
  return 0;
}
