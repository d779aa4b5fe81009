/*
 * Builds one server request step by step, sends it through the process-wide HTTP client and turns
 * the outcome into a value or an error in the call's own words. The constructor copies the
 * budget's times into the request, the chained setters add to it or replace them, and one reading
 * method then sends it. Sending moves the request out, so setters come first and an object serves
 * one call. Most readings go through exchange, which accepts 2xx alone; reply_of_any_status sends
 * by itself because it also hands back refusals.
 */
#include "net/server_call.hpp"

#include "model/json/utf8.hpp"
#include "net/reason_phrase.hpp"

namespace orvalin {

std::string server_address(std::string_view base, std::string_view path) {
  std::string address(base);
  address += path;
  return address;
}

namespace {

bool letter_or_digit(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Bytes that `plain` accepts pass through and the rest become "%" and two hex digits: 0xC3 splits
// into 12 and 3, giving "%C3".
template <class Plain>
std::string percent_encoded(std::string_view bytes, Plain plain) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside kHex after the
    // shift.
    const auto c = static_cast<unsigned char>(ch);
    if (plain(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The head arrived and the body did not come whole.
bool body_failure(const HttpFailure& failure) {
  return failure.kind == HttpFailure::Kind::Body || failure.kind == HttpFailure::Kind::Oversized;
}

}  // namespace

std::string path_segment(std::string_view id) {
  // Dots are encoded just when they are the whole id: ".." gives "%2E%2E", while "a.b" stays as it
  // is and "a/b" gives "a%2Fb".
  const bool dots_only = id == "." || id == "..";
  return percent_encoded(id, [dots_only](unsigned char c) {
    return letter_or_digit(c) || c == '-' || c == '_' || c == '~' || (c == '.' && !dots_only);
  });
}

std::string percent_encode(std::string_view bytes) {
  return percent_encoded(bytes, [](unsigned char c) { return letter_or_digit(c) || c == '-' || c == '.' || c == '_'; });
}

AppError server_status_error(long status) { return AppError::message("errore server: " + status_with_phrase(status)); }

std::string shown_server_text(std::string_view text) { return std::string(json::leading_characters(text, kShownServerText)); }

json::Read<json::Value> read_reply_value(std::string_view body, const CallBudget& budget) {
  return json::parse_bytes(body, budget.max_values, budget.text);
}

ServerCall::ServerCall(std::string method, std::string address, const ServerCallDecl& call)
    : budget_(call.budget()) {
  request_.method = std::move(method);
  request_.url = std::move(address);
  // An unset budget time leaves the request's field empty, so the client's own rules apply.
  if (budget_.whole) request_.exchange_limit = budget_time(*budget_.whole);
  if (budget_.head_wait) request_.head_limit = budget_time(*budget_.head_wait);
  request_.floor_bytes = budget_.floor_bytes;
}

ServerCall& ServerCall::bearer(std::string_view token) {
  request_.headers.push_back("Authorization: Bearer " + std::string(token));
  return *this;
}

// Replaces an earlier body but appends its header, so a call uses either this or byte_body, once.
ServerCall& ServerCall::json_text(std::string body) {
  request_.headers.emplace_back("Content-Type: application/json");
  request_.body = std::move(body);
  return *this;
}

ServerCall& ServerCall::header(std::string name_value) {
  request_.headers.push_back(std::move(name_value));
  return *this;
}

ServerCall& ServerCall::byte_body(std::string bytes, std::string_view content_type) {
  request_.headers.push_back("content-type: " + std::string(content_type));
  request_.body = std::move(bytes);
  return *this;
}

ServerCall& ServerCall::idle_limit(std::chrono::milliseconds limit) {
  request_.idle_limit = limit;
  return *this;
}

ServerCall& ServerCall::time_limit(std::chrono::milliseconds limit) {
  request_.time_limit = limit;
  return *this;
}

ServerCall& ServerCall::head_wait(std::chrono::milliseconds limit) {
  request_.head_limit = limit;
  return *this;
}

ServerCall& ServerCall::stall_limit(std::chrono::milliseconds limit) {
  request_.stall_limit = limit;
  return *this;
}

ServerCall& ServerCall::max_required_on_402() {
  max_required_on_402_ = true;
  return *this;
}

ServerCall& ServerCall::on_failing_status(StatusFailure failure) {
  status_failure_ = std::move(failure);
  return *this;
}

ServerCall& ServerCall::invalid_reply_prefix(std::string_view prefix) {
  invalid_prefix_ = prefix;
  return *this;
}

AppError ServerCall::invalid_reply(std::string_view description) const {
  return AppError::message(invalid_prefix_ + std::string(description));
}

// None means success. The 402 mapping is tested before the call's own failure text and so wins
// over it; without either, 404 gives "errore server: 404 Not Found".
std::optional<AppError> ServerCall::refusal(long status) const {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 402 && max_required_on_402_) return AppError::max_required();
  return status_failure_ ? status_failure_(status) : server_status_error(status);
}

AppResult<HttpResponse> ServerCall::exchange(bool read_body) {
  request_.read_body = read_body;
  // Noted before the request is moved away. It decides below whether a stall counts as a lost
  // network or as a broken reply.
  const bool own_limit = request_.time_limit || request_.idle_limit || request_.stall_limit;
  // A call is sent once: the request, a large body included, moves into the client.
  auto reply = http_client().send(std::move(request_));
  if (!reply) {
    HttpFailure& failure = reply.error();
    // Must come before the status check: without a head the status is 0, which refusal would take
    // for a failing one.
    if (!body_failure(failure)) return unexpected(AppError::network(std::move(failure.description)));
    // A refusal's body is not what the call reads: its status decides.
    if (auto refused = refusal(failure.status)) return unexpected(std::move(*refused));
    // The client's idle limit or speed floor: the server went silent or dried up midway, as
    // good as gone.
    if (failure.too_slow || (failure.stalled && !own_limit)) return unexpected(AppError::network(std::move(failure.description)));
    // What remains is a 2xx whose body broke off, grew past the cap, was stopped by its sink or
    // stalled under a limit the call set itself.
    return unexpected(invalid_reply(failure.description));
  }
  if (auto refused = refusal(reply->status)) return unexpected(std::move(*refused));
  return std::move(*reply);
}

AppResult<AnyStatusReply> ServerCall::reply_of_any_status() {
  // A mapped 402 is decided by its status alone, so the client may answer at the head.
  if (max_required_on_402_) request_.unread_status = 402;
  // Without this the client would close a reply outside 2xx at its head, and the message in it
  // would be lost.
  request_.read_failure_body = true;
  request_.max_body = budget_.max_bytes;
  auto reply = http_client().send(std::move(request_));
  if (!reply) {
    HttpFailure& failure = reply.error();
    if (!body_failure(failure)) return unexpected(AppError::network(std::move(failure.description)));
    if (failure.status == 402 && max_required_on_402_) return unexpected(AppError::max_required());
    // A success that dried up midway is as good as gone; a refusal's status still speaks.
    if (failure.too_slow && !refusal(failure.status)) return unexpected(AppError::network(std::move(failure.description)));
    // The status outlives the body: a 503 that breaks off gives 503 with no body, which differs
    // from an empty body that came whole.
    return AnyStatusReply{failure.status, std::nullopt};
  }
  if (reply->status == 402 && max_required_on_402_) return unexpected(AppError::max_required());
  return AnyStatusReply{reply->status, std::move(reply->body)};
}

AppResult<void> ServerCall::status_only() {
  auto reply = exchange(false);
  if (!reply) return unexpected(std::move(reply.error()));
  return {};
}

AppResult<std::string> ServerCall::bytes() {
  // Set before exchange, which gives the request away.
  request_.max_body = budget_.max_bytes;
  auto reply = exchange(true);
  if (!reply) return unexpected(std::move(reply.error()));
  return std::move(reply->body);
}


AppResult<HttpResponse> ServerCall::stream_to(std::function<bool(std::string_view piece)> sink) {
  // Whatever the framing, no more than the budget's bytes reach the sink.
  request_.body_sink = [sink = std::move(sink), left = budget_.max_bytes](std::string_view piece) mutable {
    // A piece that would pass the budget is refused whole, before the subtraction can go below
    // zero. With 10 bytes allowed, pieces of 6 and 4 pass and one more byte stops the transfer,
    // which exchange reports as an invalid reply.
    if (piece.size() > left) return false;
    left -= piece.size();
    return sink(piece);
  };
  return exchange(true);
}

AppResult<json::Value> ServerCall::json_value() { return record<json::Value>(); }

}  // namespace orvalin
