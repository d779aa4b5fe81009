#include "lyrics/lyrics_cache.hpp"

#include "core/data_file.hpp"
#include "model/json/json.hpp"

namespace orvalin {

LyricsMap migrate_legacy_lyrics(const LegacyCache& legacy) {
  LyricsMap out;
  for (const auto& [id, text] : legacy.entries) {
    if (text) {
      out.emplace(id, Lyrics{*text, std::nullopt, false});
    } else {
      out.emplace(id, std::nullopt);
    }
  }
  return out;
}

LyricsMap load_lyrics_cache(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return {};
  if (auto current = json::read_text<LyricsCache>(*text)) return std::move(current->entries);
  if (auto legacy = json::read_text<LegacyCache>(*text)) return migrate_legacy_lyrics(*legacy);
  return {};
}

AppResult<void> save_lyrics_cache(const std::filesystem::path& path, const LyricsMap& cache) {
  LyricsCache file{cache};
  return write_data_file(path, json::write_indented(file));
}

}  // namespace orvalin
