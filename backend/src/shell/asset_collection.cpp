/*
 * Finds embedded files by path and decompresses them anew on each call, for the page and the
 * window icon.
 */
#include "shell/asset_collection.hpp"

namespace orvalin {

extern const EmbeddedCollection embedded_page_assets;
extern const EmbeddedCollection embedded_window_icon;

const EmbeddedCollection& page_assets() { return embedded_page_assets; }

std::string window_icon_png() {
  const EmbeddedFile* f = embedded_window_icon.find("/32x32.png");
  if (!f) return {};
  return decompress(*f).value_or(std::string{});
}

ServedAsset serve_page_asset(const EmbeddedCollection& assets, std::string_view path) {
  const auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  const EmbeddedFile* f = path.empty() || path == "/" ? nullptr : assets.find(path);
  // An unknown path such as "/a?b" is looked up as "/a", then answered with the page.
  if (!f) f = assets.find("/index.html");
  if (!f) return {{}, "text/html"};
  auto bytes = decompress(*f);
  // A failed decompression gives empty bytes under the file's own type.
  return {bytes ? std::move(*bytes) : std::string{}, f->mime};
}

}  // namespace orvalin
