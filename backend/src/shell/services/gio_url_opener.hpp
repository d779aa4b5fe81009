#pragma once
#include "core/url_opener.hpp"

namespace orvalin {

// The desktop's default handler through GIO; the address goes to it as one argument, never
// through a shell command line.
class GioUrlOpener final : public UrlOpener {
 public:
  std::optional<std::string> open(const std::string& url) override;
};

}  // namespace orvalin
