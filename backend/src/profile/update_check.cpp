#include "profile/update_check.hpp"

#include <algorithm>
#include <limits>

#include "core/app_version.hpp"
#include "net/fixed_addresses.hpp"
#include "net/server_call.hpp"

namespace orvalin {

namespace {

std::optional<std::uint32_t> number(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool alphanumeric_or(std::string_view text, std::string_view marks) {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || marks.find(c) != std::string_view::npos;
  });
}

std::string string_member(const json::Value& reply, std::string_view key) {
  const json::Value* member = reply.is_object() ? reply.find(key) : nullptr;
  return member && member->is_string() ? member->as_string() : std::string();
}

}  // namespace

bool is_version_text(std::string_view version) {
  if (version.size() > kMaxVersionText) return false;
  if (version.starts_with('v')) version.remove_prefix(1);
  const std::size_t suffix = std::min(version.find_first_of("-+"), version.size());
  const std::string_view core = version.substr(0, suffix);
  const std::string_view rest = version.substr(suffix);
  // Numbers joined by single dots, then perhaps a "-" or "+" suffix of letters, digits and marks.
  if (core.empty() || core.front() == '.' || core.back() == '.' || core.find("..") != std::string_view::npos) return false;
  if (!std::all_of(core.begin(), core.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) return false;
  return rest.empty() || (rest.size() > 1 && alphanumeric_or(rest.substr(1), ".-+"));
}

std::vector<std::uint32_t> parse_version_parts(std::string_view version) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= version.size(); ++i) {
    if (i < version.size() && version[i] != '.' && version[i] != '-' && version[i] != '+') continue;
    if (auto n = number(version.substr(start, i - start))) parts.push_back(*n);
    start = i + 1;
  }
  return parts;
}

bool is_newer_version(std::string_view candidate, std::string_view reference) {
  const auto a = parse_version_parts(candidate);
  const auto b = parse_version_parts(reference);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint32_t x = i < a.size() ? a[i] : 0;
    const std::uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

// A release's record with its notes and files; only the version is handed on.
const ServerCallDecl kUpdateCheckCall("check_update", {std::size_t{1} << 20, 20'000, kShownText, std::chrono::seconds{60}});

AppResult<UpdateInfo> check_update(std::string_view release_server, std::string current) {
  auto reply = ServerCall("GET", server_address(release_server, kReleasePath), kUpdateCheckCall).json_value();
  if (!reply) return unexpected(std::move(reply.error()));
  UpdateInfo info;
  info.current = std::move(current);
  info.latest = string_member(*reply, "version");
  // A page lays this text out: only a version is passed on. Missing or not a string stays "".
  if (!info.latest.empty() && !is_version_text(info.latest)) {
    return unexpected(AppError::message(std::string(kInvalidServerReply) + "invalid version in response body"));
  }
  info.url = string_member(*reply, "url");
  info.notes = string_member(*reply, "notes");
  info.update_available = is_newer_version(info.latest, info.current);
  return info;
}

void bind_update_check_command(CommandTable& table) {
  table.bind("check_update", [](const AppHandle&) { return check_update(release_server(), kAppVersion); });
}

}  // namespace orvalin
