#pragma once
#include <optional>
#include <string>

namespace orvalin {

// Hands an address to the system's default handler for it.
struct UrlOpener {
  virtual ~UrlOpener() = default;
  // The opener's error text, if it could not open the address.
  virtual std::optional<std::string> open(const std::string& url) = 0;
};

}  // namespace orvalin
