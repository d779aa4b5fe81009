#pragma once
// The one convention every server call follows: the address, the bearer token, the success
// range, the texts of each failure and how a reply is read. A command says only what is its
// own: method and path, body, its budget (call_budget.hpp), whether 402 means the reserved-access
// refusal, and its own text for a failing status where it has one.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "model/json/json.hpp"
#include "net/call_budget.hpp"
#include "net/http_client.hpp"

namespace orvalin {

inline constexpr std::string_view kInvalidServerReply = "risposta del server non valida: ";
inline constexpr std::string_view kInvalidIdentityReply = "risposta non valida: ";
inline constexpr std::string_view kDecodeFailure = "error decoding response body";

// The largest JSON reply any call reads, the library list's: far above 50,000 tracks of every
// field, far below what would strain the memory. Each call's budget fits what it carries.
inline constexpr std::size_t kMaxJsonReply = std::size_t{64} << 20;

// The server-side search and the remote-control heartbeat's long poll: their whole exchange.
inline constexpr std::chrono::seconds kFetchTrackTimeLimit{200};
inline constexpr std::chrono::seconds kHeartbeatTimeLimit{40};

// `base` exactly as stored followed by `path` ("/api/…"): nothing trimmed, added or checked, so
// a base ending in "/" gives "//api".
std::string server_address(std::string_view base, std::string_view path);

// An id as one path segment. Letters, digits, "-", "_", "." and "~" go as they are, every other
// byte percent-encoded; "." and ".." are encoded whole so that they cannot climb the path.
std::string path_segment(std::string_view id);

// A header value: ASCII letters, digits, "-", "." and "_" as they are; every other byte "%XX",
// upper case ("~" and the blank included).
std::string percent_encode(std::string_view bytes);

// "errore server: 404 Not Found".
AppError server_status_error(long status);

// A one-line text of a server's that the page shows (a refusal's message, a search's outcome):
// its first kShownServerText characters.
std::string shown_server_text(std::string_view text);

// What a status outside 200–299 gives for one call.
using StatusFailure = std::function<AppError(long status)>;

// A reply taken whatever its status.
struct AnyStatusReply {
  long status = 0;
  std::optional<std::string> body;  // none: it broke off before its end (a time limit included)
};

// A reply's JSON read within a budget's values and texts.
json::Read<json::Value> read_reply_value(std::string_view body, const CallBudget& budget);

class ServerCall {
 public:
  // The call's budget sets its caps and times; the limits below replace its times for one call.
  ServerCall(std::string method, std::string address, const ServerCallDecl& call);

  ServerCall& bearer(std::string_view token);
  // A compact JSON text, sent as application/json.
  ServerCall& json_text(std::string body);
  template <class T>
  ServerCall& json_body(const T& record) {
    return json_text(json::write_compact(record));
  }
  // "Name: value", sent as it is.
  ServerCall& header(std::string name_value);
  // Raw bytes as the body, held once (not copied for the request), with their content type.
  ServerCall& byte_body(std::string bytes, std::string_view content_type);
  ServerCall& time_limit(std::chrono::milliseconds limit);
  // No byte moving either way for this long, the wait for the head included, fails the call.
  ServerCall& idle_limit(std::chrono::milliseconds limit);
  // The wait for the head once the request is out, in place of the budget's.
  ServerCall& head_wait(std::chrono::milliseconds limit);
  // Once the head is there, the body may pause for at most this long; a longer pause fails
  // the call as a broken body.
  ServerCall& stall_limit(std::chrono::milliseconds limit);
  // 402 is the reserved-access refusal (MaxRequired) for this call; otherwise it is a failing
  // status like any other.
  ServerCall& max_required_on_402();
  // The call's own text for a failing status, in place of "errore server: {}".
  ServerCall& on_failing_status(StatusFailure failure);
  // "risposta non valida: " for the identity server.
  ServerCall& invalid_reply_prefix(std::string_view prefix);

  // Only the status counts; the body is not read.
  AppResult<void> status_only();
  // The whole body as bytes, within the budget's bytes.
  AppResult<std::string> bytes();
  // The body of a success handed to `sink` piece by piece as it arrives, never held whole: for
  // bodies too large to keep in memory, at most the budget's bytes. A sink that returns false stops the call, which then
  // fails as a broken body; the sink keeps its own reason. The answer's head tells the type and
  // the announced length; its body is empty.
  AppResult<HttpResponse> stream_to(std::function<bool(std::string_view piece)> sink);
  // The whole body as any JSON value, handed on unchanged.
  AppResult<json::Value> json_value();
  // The whole body read as the record T.
  template <class T>
  AppResult<T> record() {
    auto body = bytes();
    if (!body) return unexpected(std::move(body.error()));
    auto read = json::read_bytes<T>(*body, budget_.max_values, budget_.text);
    if (!read) return unexpected(invalid_reply(kDecodeFailure));
    return std::move(*read);
  }
  // The reply whatever its status, for the calls that look for a message in a refusal; the
  // status is kept when the body breaks off. Only a transport failure fails, a success whose
  // body falls below the speed floor (the Network text, as for any call), and 402 on a call that
  // maps it, whose body is then not read. The body's JSON is the caller's to read, within the
  // budget (read_reply_value).
  AppResult<AnyStatusReply> reply_of_any_status();

 private:
  // The reply of a success; every failure in the convention's words.
  AppResult<HttpResponse> exchange(bool read_body);
  std::optional<AppError> refusal(long status) const;
  AppError invalid_reply(std::string_view description) const;

  HttpRequest request_;
  CallBudget budget_;
  bool max_required_on_402_ = false;
  StatusFailure status_failure_;
  std::string invalid_prefix_{kInvalidServerReply};
};

}  // namespace orvalin
