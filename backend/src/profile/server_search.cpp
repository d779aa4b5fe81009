/*
 * Sends one search query to the music server under the user's account and turns what comes back
 * into a JSON value for the page or an error message. fetch_track asks for the session first, so
 * without an account no request goes out. Success and refusal share one parse of the body; a
 * refusal then passes the parsed value to search_refusal_text.
 */
#include "profile/server_search.hpp"

#include "model/json/json.hpp"
#include "net/profile_session.hpp"

namespace orvalin {

// A search's outcome: a track found or a message.
const ServerCallDecl kSearchCall("fetch_track", {std::size_t{1} << 20, 100'000, kShownText, kFetchTrackTimeLimit});

std::string search_refusal_text(const json::Value& reply) {
  if (!reply.is_object()) return kSearchFailed;
  for (const char* key : {"messaggio", "error"}) {
    if (const json::Value* member = reply.find(key)) return member->is_string() ? shown_server_text(member->as_string()) : kSearchFailed;
  }
  return kSearchFailed;
}

AppResult<json::Value> fetch_track(const DataDirs& dirs, const std::string& query, std::chrono::milliseconds limit) {
  auto session = profile_session(dirs);
  if (!session) return unexpected(std::move(session.error()));
  if (!*session) return unexpected(AppError::message(kSearchNeedsAccount));

  // write_compact quotes and escapes the query, so a quotation mark typed in it cannot end the
  // JSON string early.
  auto reply = (*session)
                   ->call("POST", "/api/library/fetch", kSearchCall)
                   .json_text("{\"query\":" + json::write_compact(query) + "}")
                   .time_limit(limit)
                   .reply_of_any_status();
  if (!reply) return unexpected(std::move(reply.error()));

  json::Read<json::Value> read =
      reply->body ? read_reply_value(*reply->body, kSearchCall.budget()) : json::parse_bytes(kUnreadableSearchReply);
  // A missing body and an unparsable one end alike, so a 502 with an HTML page fails with the
  // placeholder's messaggio.
  if (!read) read = json::parse_bytes(kUnreadableSearchReply);
  json::Value value = std::move(*read);

  if (reply->status >= 200 && reply->status <= 299) {
    // The page shows the outcome's messaggio on one line.
    if (const json::Value* message = value.find("messaggio"); message && message->is_string()) {
      value.set("messaggio", json::Value(shown_server_text(message->as_string())));
    }
    return value;
  }
  // 402 is not the reserved-access refusal here: the server's own words are shown.
  return unexpected(AppError::message(search_refusal_text(value)));
}

}  // namespace orvalin
