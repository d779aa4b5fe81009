#include "library/scan_cache_file.hpp"

#include <cmath>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/data_file.hpp"
#include "model/json/json.hpp"

namespace orvalin {

namespace {

using Item = std::pair<const std::string, CacheEntry>;

// One entry exactly as the writer puts it in the whole file: two levels deep, after its key.
std::string entry_text(const CacheEntry& entry) {
  json::Writer w(json::Writer::Form::Indented);
  w.begin_object();
  w.key("entries");
  w.begin_object();
  w.key("");
  const std::size_t start = w.text().size();
  if (std::isfinite(entry.track.duration_secs)) {
    json::Codec<CacheEntry>::write(w, entry);
  } else {
    // A non-finite duration would be written as null, which no reader accepts: the whole cache
    // would be lost at every start.
    CacheEntry finite = entry;
    finite.track.duration_secs = 0.0;
    json::Codec<CacheEntry>::write(w, finite);
  }
  return w.text().substr(start);
}

}  // namespace

std::string scan_cache_text(const ScanCache& cache) {
  std::vector<const Item*> items;
  items.reserve(cache.entries.size());
  for (const auto& item : cache.entries) items.push_back(&item);

  // Thousands of entries: writing them is most of a save, and each one stands alone.
  std::vector<std::string> texts(items.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size(), 64), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) texts[i] = entry_text(items[i]->second);
  });

  json::Writer w(json::Writer::Form::Indented);
  w.begin_object();
  w.key("entries");
  w.begin_object();
  for (std::size_t i = 0; i < items.size(); ++i) {
    w.key(items[i]->first);
    w.raw(texts[i]);
  }
  w.end_object();
  w.end_object();
  return w.take();
}

AppResult<void> save_scan_cache(const ScanCache& cache, const std::filesystem::path& path) {
  // The writer's temporary sibling of scan_cache.json is scan_cache.json.tmp.
  return write_data_file(path, scan_cache_text(cache));
}

}  // namespace orvalin
