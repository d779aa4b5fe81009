#pragma once
// The "orvalin" scheme: host "localhost" serves the page from the embedded assets, host "cover"
// serves files of the covers folder.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "core/app_error.hpp"

namespace orvalin {

using CoversDir = std::function<AppResult<std::string>()>;

// Registers the scheme on `context` (secure, CORS-enabled). `covers_dir` must outlive the context.
void register_orvalin_scheme(WebKitWebContext* context, const CoversDir* covers_dir);

}  // namespace orvalin
