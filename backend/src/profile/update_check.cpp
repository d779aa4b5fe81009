/*
 * Asks the release server for its latest version and decides whether that is later than the
 * running one. check_update reads the reply's members, rejects a version text unfit to show, then
 * compares both versions as lists of numbers. Pieces that are not plain numbers carry no weight in
 * the comparison, and nothing is kept between calls.
 */
#include "profile/update_check.hpp"

#include <algorithm>
#include <limits>

#include "core/app_version.hpp"
#include "model/json/utf8.hpp"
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
    // Tested after each digit, so value is below 2^32 before the next multiplication and the
    // 64-bit sum cannot wrap, however long the piece.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// A mark that would move or hide what the page lays out around the text: C0 and C1 controls,
// DEL, and the marks and embeddings of the bidirectional algorithm.
bool is_control_or_direction(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string string_member(const json::Value& reply, std::string_view key) {
  const json::Value* member = reply.is_object() ? reply.find(key) : nullptr;
  return member && member->is_string() ? member->as_string() : std::string();
}

}  // namespace

bool is_version_text(std::string_view version) {
  std::size_t characters = 0;
  while (!version.empty()) {
    const std::size_t length = json::utf8_sequence_length(version);
    // The zero length must be caught first: remove_prefix(0) would loop forever. The count rises
    // before it is compared, so the 64th character passes and the 65th fails.
    if (length == 0 || ++characters > kMaxVersionText ||
        is_control_or_direction(json::decode_utf8_sequence(version.substr(0, length)))) {
      return false;
    }
    version.remove_prefix(length);
  }
  return true;
}

std::vector<std::uint32_t> parse_version_parts(std::string_view version) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  // Runs one step past the last character so that the final piece is closed too. "4.5.0-rc1" gives
  // 4, 5, 0; "4.x.2" gives 4, 2, since a dropped piece leaves no gap.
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
  // The first differing part decides: 4.10 is later than 4.9, while 4.5 and 4.5.0 are equal and so
  // not newer.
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
  // An empty latest has no parts and counts as zeros, so it never reports an update.
  info.update_available = is_newer_version(info.latest, info.current);
  return info;
}

void bind_update_check_command(CommandTable& table) {
  table.bind("check_update", [](const AppHandle&) { return check_update(release_server(), kAppVersion); });
}

}  // namespace orvalin
