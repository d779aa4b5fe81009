#pragma once
// The page's files as the page protocol serves them.
#include <string>
#include <string_view>

#include "shell/embedded_collection.hpp"

namespace orvalin {

struct ServedAsset {
  std::string bytes;
  std::string mime;
};

// The page's files (every file of the front-end folder), keyed "/name".
const EmbeddedCollection& page_assets();
// The window icon: a 32 x 32 RGBA PNG.
std::string window_icon_png();

// Answers a request path of the page origin: "/" and unknown paths get the page itself.
// The query and fragment are ignored.
ServedAsset serve_page_asset(const EmbeddedCollection& assets, std::string_view path);

}  // namespace orvalin
