/*
 * Answers the fixed application facts, and passes an address to the opener only after its scheme
 * has matched.
 */
#include "core/app_commands.hpp"

#include <cctype>
#include <string_view>

#include "core/app_version.hpp"

namespace orvalin {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The cast matters because tolower is undefined for a negative char other than EOF.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool is_web_address(const std::string& url) {
  return starts_with_ignoring_case(url, "http://") || starts_with_ignoring_case(url, "https://");
}

}  // namespace

AppInfo get_app_info() { return AppInfo{kProductName, "linux", kAppVersion}; }

Expected<void, std::string> open_external(UrlOpener& opener, const std::string& url) {
  if (!is_web_address(url)) {
    return unexpected(std::string("indirizzo non valido: si possono aprire solo indirizzi http:// o https://"));
  }
  if (auto failure = opener.open(url)) return unexpected(std::move(*failure));
  return {};
}

}  // namespace orvalin
