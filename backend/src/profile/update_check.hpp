#pragma once
// The update check: the maker's latest published version against the running one. Nothing is
// ever downloaded or run; the page only shows the reply and may open its address in the browser.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/dispatch/command_table.hpp"
#include "model/json/record.hpp"

namespace orvalin {

inline constexpr std::string_view kReleasePath = "/api/releases/orvalin/latest";

struct UpdateInfo {
  std::string current;
  std::string latest;  // the reply's "version" as sent, possibly empty; else a version text
  std::string url;
  std::string notes;
  bool update_available = false;

  bool operator==(const UpdateInfo&) const = default;
};

inline const auto& describe(json::Tag<UpdateInfo>) {
  using json::field;
  static const auto type = json::record<UpdateInfo>(
      "UpdateInfo", field("current", &UpdateInfo::current), field("latest", &UpdateInfo::latest),
      field("url", &UpdateInfo::url), field("notes", &UpdateInfo::notes),
      field("updateAvailable", &UpdateInfo::update_available));
  return type;
}

// The longest version text a release may name.
inline constexpr std::size_t kMaxVersionText = 64;

// Whether `version` is a text a release may name: valid UTF-8 of at most kMaxVersionText
// characters, none of them a control character or a mark of text direction. What it holds past
// that is for parse_version_parts to read ("4.5.0rc1" and "4.5.0 (2027)" are later than 4.4.0).
bool is_version_text(std::string_view version);

// The numeric pieces of a version text split at ".", "-" and "+": pieces with anything but ASCII
// digits, empty ones and ones above 4294967295 are left out.
std::vector<std::uint32_t> parse_version_parts(std::string_view version);
// Whether `candidate` is a strictly later version than `reference`; missing parts count as 0.
bool is_newer_version(std::string_view candidate, std::string_view reference);

// GET of the release endpoint below `release_server`, without a token, compared with `current`.
AppResult<UpdateInfo> check_update(std::string_view release_server, std::string current);

// Binds check_update, on the built release endpoint and the running version.
void bind_update_check_command(CommandTable& table);

}  // namespace orvalin
