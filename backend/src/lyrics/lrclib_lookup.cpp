#include "lyrics/lrclib_lookup.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "model/json/json.hpp"
#include "model/json/utf8.hpp"
#include "net/call_budget.hpp"
#include "net/http_client.hpp"
#include "net/reason_phrase.hpp"
#include "net/server_call.hpp"

namespace orvalin {

// A record is some ten members and its lyrics, which have a bound of their own (a longer record
// is nothing found); a search answers a few dozen of them: far more is no answer to read.
const ServerCallDecl kLyricsGetCall("lyrics get", {std::size_t{1} << 20, 1'000, {}, std::chrono::seconds{30}});
const ServerCallDecl kLyricsSearchCall("lyrics search", {std::size_t{8} << 20, 10'000, {}, std::chrono::seconds{30}});

namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// The text only when it holds more than white space.
std::optional<std::string> counted(const std::optional<std::string>& text) {
  if (!text || json::is_blank(*text)) return std::nullopt;
  return text;
}

// The service's own word about this request: it has no such track (404, 410), or it will take
// no such request (400, 422), which asking again would not change. Any other refusal, a
// redirect or a status that is no answer says nothing about the track: kept as "no lyrics", the
// track would never be asked for again once the service recovers.
bool is_not_found(long status) { return status == 404 || status == 410 || status == 400 || status == 422; }

AppError status_failure(long status, const std::string& url) {
  const std::string code = status_with_phrase(status);
  const std::string where = redact_userinfo(url);
  if (status >= 400 && status <= 599) {
    return AppError::network(fmt::format("HTTP status {} error ({}) for url ({})", status >= 500 ? "server" : "client",
                                         code, where));
  }
  return AppError::network(fmt::format("unexpected HTTP status ({}) for url ({})", code, where));
}

AppError undecodable() { return AppError::network(std::string(kDecodeFailure)); }

struct FetchFailure {
  AppError error;
  bool responded;  // the service sent a head: the exact match goes on to the search
};

// The body of a complete 2xx reply, or none when the service says it has no such track. Anything
// else fails: no response, a body that broke off or outgrew its cap, any other status.
Expected<std::optional<std::string>, FetchFailure> fetch(HttpClient& client, std::string url,
                                                          const ServerCallDecl& call) {
  HttpRequest request;
  request.url = url;
  // The shared client names itself as the music player; the service is told who asks.
  request.headers.push_back("User-Agent: " + lyrics_user_agent());
  request.max_body = call.budget().max_bytes;
  if (call.budget().whole) request.exchange_limit = budget_time(*call.budget().whole);
  auto reply = client.send(std::move(request));
  long status = 0;
  if (reply) {
    status = reply->status;
  } else {
    HttpFailure& failure = reply.error();
    const bool head_came = failure.kind != HttpFailure::Kind::Build && failure.kind != HttpFailure::Kind::Send;
    // A refusal whose body broke off is still decided by its status.
    if (failure.status == 0 || is_success(failure.status)) {
      AppError error = failure.kind == HttpFailure::Kind::Oversized ? undecodable()
                                                                     : AppError::network(std::move(failure.description));
      return unexpected(FetchFailure{std::move(error), head_came});
    }
    status = failure.status;
  }
  if (is_not_found(status)) return std::optional<std::string>();
  if (!reply || !is_success(status)) return unexpected(FetchFailure{status_failure(status, url), true});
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
  if (track.instrumental == true || overlong_lyrics(track.plain_lyrics, track.synced_lyrics)) return std::nullopt;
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
                                  query_string({{"track_name", title}, {"artist_name", artist}, {"duration", duration}}),
                     kLyricsGetCall);
  // Only a service that cannot be reached ends the lookup here; whatever else the exact match
  // brings that is no lyrics leaves the answer to the search.
  if (!exact && !exact.error().responded) return unexpected(std::move(exact.error().error));
  if (exact && *exact) {
    if (auto record = json::read_bytes<LrcLibTrack>(**exact, kLyricsGetCall.budget().max_values)) {
      if (auto lyrics = lyrics_from_lrclib(*record)) return lyrics;
    }
  }

  auto search = fetch(*client, base + "/search?" + query_string({{"track_name", title}, {"artist_name", artist}}),
                      kLyricsSearchCall);
  if (!search) return unexpected(std::move(search.error().error));
  if (!*search) return OptionalLyrics();
  auto records = json::read_bytes<std::vector<LrcLibTrack>>(**search, kLyricsSearchCall.budget().max_values);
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
