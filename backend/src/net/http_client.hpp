#pragma once
// The one HTTP client of the process: one libcurl multi handle, so every call shares one
// connection pool, one DNS cache and one TLS session cache. Callers block until their answer is
// there, and while they wait one of them drives every transfer in flight, so a held long poll
// never keeps other calls from going out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/expected.hpp"

namespace orvalin {

inline constexpr const char* kUserAgent = "Orvalin/1.0";

// Under 1 KiB a minute is no transfer that anyone waits for; a request may ask for more.
inline constexpr std::uint64_t kSpeedFloorBytes = 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;   // sent as it is; none sends no body
  // On the whole exchange, redirects included; none waits as long as the connection lasts.
  std::optional<std::chrono::milliseconds> time_limit;
  // On the whole exchange too, but on top of the client's idle limit, head limit and speed floor,
  // which a time limit replaces: a bound for a call whose reply is small.
  std::optional<std::chrono::milliseconds> exchange_limit;
  // False: the answer comes as soon as the head is there; the body is not read.
  bool read_body = true;
  // False: a final reply outside 2xx is answered at its head and its connection closed, so a
  // refusal whose body never ends costs nothing. True for the calls that look for a message in it.
  bool read_failure_body = false;
  // Set: the body of a final 2xx reply goes to the sink piece by piece as it arrives and is
  // never held here (the answer's body stays empty); any other reply's body is not read.
  // It runs on whichever caller's thread drives the transfers, so it must not block for long;
  // returning false stops the transfer (a Body failure).
  std::function<bool(std::string_view piece)> body_sink;
  // Set: once a head is there, the body may stop arriving for at most this long before the
  // transfer fails (a Body failure). The wait for the head is not limited by it.
  std::optional<std::chrono::milliseconds> stall_limit;
  // Set: a final reply with this status is answered at its head, its body not read.
  std::optional<long> unread_status;
  // Set: the transfer fails when no byte has moved either way for this long, the wait for the
  // head included (a Send or Body failure, as the head had come or not). A request that sets
  // none of the three limits gets the client's default idle limit.
  std::optional<std::chrono::milliseconds> idle_limit;
  // Set: a body that grows past this many bytes ends the transfer at once (an Oversized
  // failure), so a hostile reply cannot fill the memory; nothing more of it is read.
  std::optional<std::size_t> max_body;
  // Set: the wait for the head in place of the client's head limit (a request without a time
  // limit of its own), for a server that works on the request before it answers.
  std::optional<std::chrono::milliseconds> head_limit;
  // The bytes the speed floor asks for in each of its windows.
  std::uint64_t floor_bytes = kSpeedFloorBytes;
};

// A request without a time limit of its own answers to two more limits of the client's, both
// counted from the end of its sending (so a slow uplink is judged by the idle limit alone):
// - its reply head must have come whole within the head limit, however its lines trickle in (a
//   Send failure);
// - fewer than kSpeedFloorBytes arriving in a window of the floor (counted from the first byte
//   received) fail it, so a server that trickles cannot hold a call for ever.

// No byte moving either way for this long ends a request that has no limit of its own, so that a
// peer that vanished (suspend, a network change, a firewall that drops packets) is noticed.
inline constexpr std::chrono::seconds kDefaultIdleLimit{60};
// Every client of the process uses it from the next request on; tests shorten it.
void set_default_idle_limit(std::chrono::milliseconds limit);

// As long as the idle limit: a server that answers at all has its head out by then.
inline constexpr std::chrono::seconds kDefaultHeadLimit{60};
// Every client of the process uses it from the next request on; tests shorten it.
void set_head_limit(std::chrono::milliseconds limit);

inline constexpr std::chrono::seconds kDefaultSpeedFloorWindow{60};
// Every client of the process uses it from the next request on; tests shorten it.
void set_speed_floor_window(std::chrono::milliseconds window);

// Every client of the process verifies https servers against this PEM file instead of the
// system's trust store from the next request on; empty goes back to the store. Tests use it to
// trust their own certificate authority.
void set_trusted_roots_file(std::string path);

struct HttpResponse {
  long status = 0;
  std::string body;  // empty unless the request read it
  // Header texts of the final head, made valid UTF-8 (lossy); empty when none was sent.
  std::string content_type;
  std::string content_range;
  std::string content_encoding;
  std::optional<std::uint64_t> content_length;  // of the final head, when it announced one
  // The codings of Transfer-Encoding, joined by ", ". No coding is asked for, so a streamed body
  // (a body_sink) in any but chunked is answered at its head and not read: what curl would make of
  // it by undoing the coding is not the body that was sent.
  std::string transfer_encoding;
};

struct HttpFailure {
  enum class Kind {
    Build,     // the address is not a usable absolute http or https URL; nothing was sent
    Send,      // no response head arrived (connection, TLS, reset, time limit)
    // A redirect that is not followed: another scheme, too many, https to http, or a request
    // with a body or a method that changes something sent to another origin.
    Redirect,
    Body,      // the head arrived, the body broke off or stalled, or the head gave two lengths
    Oversized,  // the head arrived, the body passed the request's max_body
  };
  Kind kind;
  // "error sending request for url (http://127.0.0.1:9/api/auth/login)"; never holds the
  // user name or password of the address.
  std::string description;
  long status = 0;  // of the head, when one arrived (a body failure)
  bool stalled = false;  // no byte moved for longer than an idle or stall limit
  bool too_slow = false;  // fewer bytes than the speed floor arrived in its window
};

using HttpResult = Expected<HttpResponse, HttpFailure>;

class HttpClient {
 public:
  // Fails with std::runtime_error("impossibile creare il client HTTP").
  HttpClient();
  // A client that names itself with `user_agent` (a lookup at an outside service says who asks).
  explicit HttpClient(std::string user_agent);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and follows http and https redirects (at most 10), never from https to
  // http; a request with a body or a method other than GET and HEAD follows them only within the
  // scheme, host and port of its first address, and the Authorization header never leaves them.
  // Safe from any thread.
  HttpResult send(HttpRequest request);

  struct Loop;

 private:
  std::unique_ptr<Loop> loop_;
  std::string user_agent_ = kUserAgent;
};

// The process-wide client, built on first use (once, also when several threads ask at the same
// moment) and kept until the process ends.
HttpClient& http_client();

// "name=value&name=value" in the form encoding: letters, digits and "*-._" as they are, a space
// as "+", every other byte percent-encoded.
std::string query_string(const std::vector<std::pair<std::string_view, std::string_view>>& params);

// The address with any user name and password taken out, for texts that show it.
std::string redact_userinfo(std::string_view url);

}  // namespace orvalin
