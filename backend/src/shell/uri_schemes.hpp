#pragma once
// The "orvalin" scheme: host "localhost" serves the page from the embedded assets, host "cover"
// serves files of the covers folder.
#include <webkit2/webkit2.h>

#include "core/data_dirs.hpp"

namespace orvalin {

// Registers the scheme on `context` (secure, CORS-enabled). `dirs` must outlive the context.
void register_orvalin_scheme(WebKitWebContext* context, const DataDirs* dirs);

}  // namespace orvalin
