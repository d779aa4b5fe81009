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

namespace {

LyricsMap read_lyrics_cache(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return {};
  if (auto current = json::read_text<LyricsCache>(*text)) return std::move(current->entries);
  if (auto legacy = json::read_text<LegacyCache>(*text)) return migrate_legacy_lyrics(*legacy);
  return {};
}

}  // namespace

LyricsMap load_lyrics_cache(const std::filesystem::path& path) {
  LyricsMap cache = read_lyrics_cache(path);
  // Older builds kept records of any length; such a text is no lyrics.
  for (auto& [id, entry] : cache) {
    if (entry && overlong_lyrics(entry->plain, entry->synced)) entry.reset();
  }
  return cache;
}

AppResult<void> save_lyrics_cache(const std::filesystem::path& path, const LyricsMap& cache) {
  // The whole map is written on every lookup: no copy of it, and one buffer of about its size
  // (texts, keys and each entry's own keys and indent).
  std::size_t bytes = 32;
  for (const auto& [id, entry] : cache) {
    bytes += id.size() + 96;
    if (entry) bytes += (entry->plain ? entry->plain->size() : 0) + (entry->synced ? entry->synced->size() : 0);
  }
  json::Writer w(json::Writer::Form::Indented);
  w.reserve(bytes + bytes / 16);
  w.begin_object();
  w.key("entries");
  json::Codec<LyricsMap>::write(w, cache);
  w.end_object();
  return write_data_file(path, w.take());
}

}  // namespace orvalin
