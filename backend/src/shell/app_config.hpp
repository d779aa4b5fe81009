#pragma once
// The compiled-in description of the application: identity, its one window and where the page
// comes from. Built once at start-up and read-only afterwards.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_version.hpp"
#include "core/data_dirs.hpp"

namespace orvalin {

// Who the application is. Name, version and identifier come from the core, which reports them.
namespace identity {
inline constexpr std::string_view identifier = kAppIdentifier;
inline constexpr std::string_view product_name = kProductName;
inline constexpr std::string_view version = kAppVersion;
inline constexpr std::string_view authors = "Marnovik";
inline constexpr std::string_view description = "Orvalin, the Marnovik music player, on GTK and WebKitGTK";
inline constexpr std::string_view package_name = "marnovik";
}  // namespace identity

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string_view pre_release, build;
  bool operator==(const SemVer&) const = default;
};

// Semantic-version text ("4.4.0", "1.2.3-rc.1+b5"); nullopt when the text is not one.
constexpr std::optional<SemVer> parse_semver(std::string_view text);

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 900;  // content area, logical pixels
  int height = 600;
  int min_width = 600;
  int min_height = 400;
  bool resizable = true;
  bool file_drop_handler = false;  // the shell takes no dropped files: the page gets the drag events
};

struct AppConfiguration {
  std::string identifier;
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
  WindowConfig window;
  std::string entry_page = "index.html";
};

// Throws std::runtime_error when the compiled-in identity is unusable.
AppConfiguration build_app_configuration();

// ---- implementation of the constexpr parser ----
namespace semver_detail {
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
constexpr std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c) || v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}
// Dot-separated non-empty identifiers; numeric ones without leading zeros when `pre`.
constexpr bool identifiers(std::string_view s, bool pre) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      if (!is_ident_char(c)) return false;
      numeric = numeric && is_digit(c);
    }
    if (pre && numeric && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}
}  // namespace semver_detail

constexpr std::optional<SemVer> parse_semver(std::string_view text) {
  using namespace semver_detail;
  SemVer v;
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (!identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = text.substr(dash + 1);
    if (!identifiers(v.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const std::size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const std::size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos || text.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
  const auto ma = number(text.substr(0, d1));
  const auto mi = number(text.substr(d1 + 1, d2 - d1 - 1));
  const auto pa = number(text.substr(d2 + 1));
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

static_assert(parse_semver(identity::version).has_value(), "the application version must be a semantic version");

}  // namespace orvalin
