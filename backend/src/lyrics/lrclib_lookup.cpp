#include "lyrics/lrclib_lookup.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "model/json/json.hpp"
#include "model/json/utf8.hpp"
#include "net/http_client.hpp"
#include "net/reason_phrase.hpp"
#include "net/server_call.hpp"

namespace orvalin {

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// A search answers a few dozen records of about ten members: far more is no answer to read.
constexpr std::size_t kMaxLyricsReplyValues = 10'000;

// The text only when it holds more than white space.
std::optional<std::string> counted(const std::optional<std::string>& text) {
  if (!text || json::is_blank(*text)) return std::nullopt;
  return text;
}

// A service that is rate limited or failing says nothing about the track: it must not be kept as
// "no lyrics", or the track would never be asked for again once the service recovers.
bool is_service_failure(long status) { return status == 429 || (status >= 500 && status <= 599); }

AppError status_failure(long status, const std::string& url) {
  const char* side = status >= 500 ? "server" : "client";
  return AppError::network(fmt::format("HTTP status {} error ({}) for url ({})", side, status_with_phrase(status),
                                       redact_userinfo(url)));
}

AppError undecodable() { return AppError::network(std::string(kDecodeFailure)); }

// The body of a 2xx answer; none for another refusal (nothing found there). The Network error when
// no response arrived, the body broke off or outgrew its cap, or the service failed (429, 5xx):
// none of these is an answer about the track.
AppResult<std::optional<std::string>> fetch(HttpClient& client, std::string url) {
  HttpRequest request;
  request.url = url;
  // The shared client names itself as the music player; the service is told who asks.
  request.headers.push_back("User-Agent: " + lyrics_user_agent());
  request.max_body = kMaxJsonReply;
  auto reply = client.send(std::move(request));
  if (!reply) {
    const HttpFailure& failure = reply.error();
    const bool head_came = failure.kind == HttpFailure::Kind::Body || failure.kind == HttpFailure::Kind::Oversized;
    // A refusal's body is not read for anything: its status decides.
    if (head_came && failure.status != 0 && !is_success(failure.status)) {
      if (is_service_failure(failure.status)) return unexpected(status_failure(failure.status, url));
      return std::optional<std::string>();
    }
    if (failure.kind == HttpFailure::Kind::Oversized) return unexpected(undecodable());
    return unexpected(AppError::network(std::move(reply.error().description)));
  }
  if (is_service_failure(reply->status)) return unexpected(status_failure(reply->status, url));
  if (!is_success(reply->status)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(reply->body));
}

}  // namespace

std::string lyrics_user_agent() { return std::string("Marnovik/1.0 (+") + ORV_PROJECT_PAGE + ")"; }

std::int64_t duration_param(double secs) {
  if (std::isnan(secs)) return 0;
  const double r = std::round(secs);
  // 2^63 is exactly representable; every double below it converts.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

OptionalLyrics lyrics_from_lrclib(const LrcLibTrack& track) {
  if (track.instrumental == true) return std::nullopt;
  Lyrics lyrics{counted(track.plain_lyrics), counted(track.synced_lyrics), true};
  if (!lyrics.plain && !lyrics.synced) return std::nullopt;
  return lyrics;
}

AppResult<OptionalLyrics> lookup_lrclib(std::string_view root, const std::string& title, const std::string& artist,
                                        double duration_secs) {
  // The process's one client: a lookup that hangs holds a connection, never a client of its own.
  HttpClient* client = nullptr;
  try {
    client = &http_client();
  } catch (const std::exception& e) {
    return unexpected(AppError::network(e.what()));
  }
  const std::string base(root);

  const std::string duration = std::to_string(duration_param(duration_secs));
  auto exact = fetch(*client, base + "/get?" +
                                  query_string({{"track_name", title}, {"artist_name", artist}, {"duration", duration}}));
  if (!exact) return unexpected(std::move(exact.error()));
  if (*exact) {
    auto record = json::read_bytes<LrcLibTrack>(**exact, kMaxLyricsReplyValues);
    if (!record) return unexpected(undecodable());
    if (auto lyrics = lyrics_from_lrclib(*record)) return lyrics;
  }

  auto search = fetch(*client, base + "/search?" + query_string({{"track_name", title}, {"artist_name", artist}}));
  if (!search) return unexpected(std::move(search.error()));
  if (!*search) return OptionalLyrics();
  auto records = json::read_bytes<std::vector<LrcLibTrack>>(**search, kMaxLyricsReplyValues);
  if (!records) return unexpected(undecodable());
  OptionalLyrics first_plain;
  for (const LrcLibTrack& record : *records) {
    OptionalLyrics lyrics = lyrics_from_lrclib(record);
    if (!lyrics) continue;
    if (lyrics->synced) return lyrics;
    if (!first_plain && lyrics->plain) first_plain = std::move(lyrics);
  }
  return first_plain;
}

}  // namespace orvalin
