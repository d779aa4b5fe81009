#pragma once
// The server-side search: the server looks a song up, fetches it and adds it to its library.
// The back end only forwards the query and relays the answer.
#include <chrono>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "model/json/value.hpp"
#include "net/server_call.hpp"

namespace orvalin {

inline constexpr const char* kSearchNeedsAccount = "serve l'accesso all'account";
inline constexpr const char* kSearchFailed = "ricerca non riuscita";
// In place of a reply that cannot be read or is not JSON.
inline constexpr const char* kUnreadableSearchReply = R"({"messaggio":"risposta del server non valida"})";

// POST "/api/library/fetch" with {"query": …}; `limit` covers the whole exchange. A 2xx reply is
// the result (the placeholder when unreadable); any other status fails with the reply's own text.
AppResult<json::Value> fetch_track(const DataDirs& dirs, const std::string& query,
                                   std::chrono::milliseconds limit = kFetchTrackTimeLimit);

// The text of a refused search: `messaggio`, else `error`, else "ricerca non riuscita"; a member
// that is there but not a string gives "ricerca non riuscita" and is not passed over.
std::string search_refusal_text(const json::Value& reply);

}  // namespace orvalin
