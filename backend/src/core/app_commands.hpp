#pragma once
// The application's own commands.
#include <string>

#include "core/url_opener.hpp"
#include "model/expected.hpp"
#include "model/json/record.hpp"

namespace orvalin {

struct AppInfo {
  std::string name;
  std::string platform;
  std::string version;

  bool operator==(const AppInfo&) const = default;
};

inline const auto& describe(json::Tag<AppInfo>) {
  using json::field;
  static const auto type = json::record<AppInfo>("AppInfo", field("name", &AppInfo::name),
                                                 field("platform", &AppInfo::platform),
                                                 field("version", &AppInfo::version));
  return type;
}

// Product name, "linux" and the build's version; reads nothing, never fails.
AppInfo get_app_info();

// Opens a web address ("http://" or "https://", any letter case) with the system's default
// handler. Anything else is refused with a plain text and nothing is opened; an opener failure is
// the opener's own text.
Expected<void, std::string> open_external(UrlOpener& opener, const std::string& url);

}  // namespace orvalin
