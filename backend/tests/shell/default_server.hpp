#pragma once
// The page's app.js as the build embeds it: the source with the build's default server written in.
#include <regex>
#include <string>

namespace orvalin::testing {

inline std::string default_server_line() { return std::string("const DEFAULT_SERVER = '") + ORV_DEFAULT_SERVER + "';"; }

inline std::string with_default_server(const std::string& app_js) {
  return std::regex_replace(app_js, std::regex("const DEFAULT_SERVER = '[^'\\n]*';"), default_server_line());
}

// settings.js as the build embeds it: the source with the build's site of the download page.
inline std::string with_download_site(const std::string& settings_js) {
  return std::regex_replace(settings_js, std::regex("const DOWNLOAD_SITE = '[^'\\n]*';"),
                            std::string("const DOWNLOAD_SITE = '") + ORV_DOWNLOAD_SITE + "';");
}

}  // namespace orvalin::testing
