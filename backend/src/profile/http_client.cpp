#include "profile/http_client.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "core/log.hpp"

namespace orvalin {

namespace {

constexpr const char* kLogTarget = "app_lib::profile::client";
constexpr const char* kBuildFailed = "impossibile creare il client HTTP";
constexpr int kMaxRedirects = 10;
constexpr std::size_t kKeptEasyHandles = 32;
// Pieces of a streamed body: fewer calls into the sink than curl's default 16 KiB.
constexpr long kStreamBufferBytes = 128 * 1024;

using Clock = std::chrono::steady_clock;

bool is_success(long status) { return status >= 200 && status <= 299; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view header_name(std::string_view header) { return header.substr(0, header.find(':')); }

// The value of a received header line, without the blanks around it and the line end.
std::string_view header_value(std::string_view line) {
  std::string_view value = line.substr(line.find(':') + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
  return value;
}

// Scheme, host and port of an address that curl accepts as an absolute http or https URL.
struct Origin {
  std::string scheme, host, port;
  bool same_as(const Origin& o) const { return scheme == o.scheme && iequals(host, o.host) && port == o.port; }
};

std::optional<Origin> parse_origin(const std::string& url) {
  // curl forgives a missing or extra slash after the scheme; an address here has exactly two.
  const std::size_t colon = url.find(':');
  const std::string_view rest = colon == std::string::npos ? std::string_view() : std::string_view(url).substr(colon);
  if (!rest.starts_with("://") || rest.size() == 3 || rest[3] == '/') return std::nullopt;

  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Origin> origin;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    const std::string s = scheme;
    if ((s == "http" || s == "https") && host[0] != '\0') origin = Origin{s, host, port};
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return origin;
}

// A Location value resolved against the address that gave it; none when it does not resolve.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> resolved;
  char* url = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &url, 0) == CURLUE_OK) {
    resolved = url;
  }
  curl_free(url);
  curl_url_cleanup(u);
  return resolved;
}

std::string describe(std::string_view what, const std::string& url) {
  return std::string(what) + " for url (" + redact_userinfo(url) + ")";
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string query_string(const std::vector<std::pair<std::string_view, std::string_view>>& params) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const auto encode = [&out](std::string_view text) {
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  };
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    encode(name);
    out += '=';
    encode(value);
  }
  return out;
}

std::string redact_userinfo(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

// The client's lock and the wake-up of the callers that wait on it.
struct Signal {
  std::mutex m;
  std::condition_variable cv;
};

// One exchange (one hop of a request). The callbacks' fields belong to whichever caller drives
// the transfers; what the caller of this one reads is copied into the answer under the lock.
struct Transfer {
  Signal* signal = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // Shared with the request, so a large body is held once; it outlives a transfer that goes on
  // after its caller has its answer.
  std::shared_ptr<const std::string> request_body;
  bool read_body = true;
  std::optional<long> unread_status;
  const std::function<bool(std::string_view)>* sink = nullptr;  // the request's, which outlives this
  std::optional<std::chrono::milliseconds> stall_limit;
  std::optional<std::chrono::milliseconds> idle_limit;
  std::optional<std::size_t> max_body;

  // the driving thread only
  curl_off_t sent = 0;
  long status = 0;
  bool head_done = false;
  std::string location;
  std::string content_type;
  std::optional<std::uint64_t> content_length;
  std::string received;
  Clock::time_point last_arrival;  // of the start, the head's end, the latest bytes sent or received
  bool stalled = false;
  bool oversized = false;

  // under signal->m
  bool answered = false;
  CURLcode result = CURLE_OK;
  long answer_status = 0;
  bool answer_head_done = false;
  std::string answer_location;
  std::string answer_body;
  std::string answer_content_type;
  std::optional<std::uint64_t> answer_content_length;
  bool answer_stalled = false;
  bool answer_oversized = false;

  ~Transfer() { curl_slist_free_all(headers); }

  bool reads_body() const { return read_body && status != unread_status; }

  void answer(CURLcode code) {
    {
      std::lock_guard lock(signal->m);
      if (answered) return;
      answered = true;
      result = code;
      answer_status = status;
      answer_head_done = head_done;
      answer_location = location;
      answer_body = std::move(received);
      answer_content_type = content_type;
      answer_content_length = content_length;
      answer_stalled = stalled;
      answer_oversized = oversized;
    }
    signal->cv.notify_all();
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) noexcept {
    auto* t = static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    try {
      if (line.starts_with("HTTP/")) {
        const std::size_t sp = line.find(' ');
        t->status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
        t->head_done = false;
        t->location.clear();
        t->content_type.clear();
        t->content_length.reset();
      } else if (line == "\r\n" || line == "\n") {
        if (t->status >= 200 && !t->head_done) {
          t->head_done = true;
          t->last_arrival = Clock::now();
          if (!is_redirect(t->status)) t->location.clear();
          // A call that needs only the status has its answer now; a redirect is followed first.
          if (!t->reads_body() && t->location.empty()) t->answer(CURLE_OK);
        }
      } else if (!t->head_done && iequals(header_name(line), "Location")) {
        t->location = header_value(line);
      } else if (!t->head_done && iequals(header_name(line), "Content-Type")) {
        t->content_type = header_value(line);
      } else if (!t->head_done && iequals(header_name(line), "Content-Length")) {
        const std::string value(header_value(line));
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
        if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0])) && *end == '\0' && errno == 0) {
          t->content_length = n;
        }
      }
      return size * count;
    } catch (...) {
      return 0;  // aborts the transfer
    }
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) noexcept {
    auto* t = static_cast<Transfer*>(self);
    if (ulnow != t->sent) {
      t->sent = ulnow;
      t->last_arrival = Clock::now();
    }
    return 0;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) noexcept {
    auto* t = static_cast<Transfer*>(self);
    try {
      const std::string_view piece(data, size * count);
      t->last_arrival = Clock::now();
      if (t->sink) {
        if (is_success(t->status) && !(*t->sink)(piece)) return 0;
      } else if (t->reads_body()) {
        if (t->max_body) {
          const std::size_t cap = *t->max_body;
          // An announced length over the cap is refused at once; one within it is made room for.
          if ((t->content_length && *t->content_length > cap) || piece.size() > cap - t->received.size()) {
            t->oversized = true;
            return 0;
          }
          if (t->received.empty() && t->content_length) t->received.reserve(*t->content_length);
          // Grown in steps that never pass the cap.
          if (t->received.size() + piece.size() > t->received.capacity()) {
            t->received.reserve(std::min(cap, std::max(t->received.size() + piece.size(), 2 * t->received.capacity())));
          }
        }
        t->received.append(piece);
      }
      return piece.size();
    } catch (...) {
      return 0;
    }
  }
};

// The multi handle has no thread of its own: a caller whose answer is not there yet drives
// every transfer until it is, then hands the driving on to another waiting caller. A lone call
// thus runs on its own thread with no hand-over, and a long poll's caller drives the others'
// calls while it waits.
struct HttpClient::Loop {
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  Signal signal;
  // under signal.m
  bool driving = false;
  std::vector<std::shared_ptr<Transfer>> pending;
  std::vector<CURL*> idle_handles;
  // the driving thread only
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;

  Loop() {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) throw std::runtime_error(kBuildFailed);
    multi = curl_multi_init();
    share = curl_share_init();
    // TLS sessions are resumed across calls; connections and DNS answers are the multi's own.
    if (!multi || !share || curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
      if (multi) curl_multi_cleanup(multi);
      if (share) curl_share_cleanup(share);
      throw std::runtime_error(kBuildFailed);
    }
  }

  ~Loop() {
    for (auto& [e, t] : running) {
      curl_multi_remove_handle(multi, e);
      curl_easy_cleanup(e);
    }
    for (auto& t : pending) curl_easy_cleanup(t->easy);
    for (CURL* e : idle_handles) curl_easy_cleanup(e);
    curl_multi_cleanup(multi);
    curl_share_cleanup(share);
  }

  CURL* take_handle() {
    {
      std::lock_guard lock(signal.m);
      if (!idle_handles.empty()) {
        CURL* e = idle_handles.back();
        idle_handles.pop_back();
        return e;
      }
    }
    CURL* e = curl_easy_init();
    if (!e) throw std::runtime_error(kBuildFailed);
    return e;
  }

  void recycle(CURL* e) {
    curl_easy_setopt(e, CURLOPT_SHARE, nullptr);
    curl_easy_reset(e);
    std::lock_guard lock(signal.m);
    if (idle_handles.size() < kKeptEasyHandles) idle_handles.push_back(e);
    else curl_easy_cleanup(e);
  }

  // One round of the multi, on the driving thread; how long the next wait may last.
  int step() {
    std::vector<std::shared_ptr<Transfer>> incoming;
    {
      std::lock_guard lock(signal.m);
      incoming.swap(pending);
    }
    for (auto& t : incoming) {
      curl_easy_setopt(t->easy, CURLOPT_SHARE, share);
      if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
        t->answer(CURLE_FAILED_INIT);
        recycle(t->easy);
        continue;
      }
      t->last_arrival = Clock::now();
      running.emplace(t->easy, t);
    }
    int still = 0;
    curl_multi_perform(multi, &still);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* e = msg->easy_handle;
      const CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi, e);
      auto it = running.find(e);
      if (it == running.end()) continue;
      it->second->answer(code);
      running.erase(it);
      recycle(e);
    }
    return end_stalled_bodies();
  }

  // Ends the transfers whose body has stopped arriving, or that have moved nothing either way,
  // for longer than their limit; the wait until the next such limit can run out.
  int end_stalled_bodies() {
    const Clock::time_point now = Clock::now();
    auto wait = std::chrono::milliseconds(1000);
    std::vector<CURL*> stalled;
    for (auto& [e, t] : running) {
      std::optional<std::chrono::milliseconds> limit = t->idle_limit;
      if (t->stall_limit && t->head_done) limit = limit ? std::min(*limit, *t->stall_limit) : t->stall_limit;
      if (!limit) continue;
      const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->last_arrival);
      if (quiet >= *limit) stalled.push_back(e);
      else wait = std::min(wait, *limit - quiet);
    }
    for (CURL* e : stalled) {
      curl_multi_remove_handle(multi, e);
      auto it = running.find(e);
      it->second->stalled = true;
      it->second->answer(CURLE_OPERATION_TIMEDOUT);
      running.erase(it);
      recycle(e);
    }
    return static_cast<int>(wait.count()) + 1;
  }

  bool answered(const Transfer& t) {
    std::lock_guard lock(signal.m);
    return t.answered;
  }

  // Hands the transfer over and returns once it is answered.
  void run(const std::shared_ptr<Transfer>& t) {
    std::unique_lock lock(signal.m);
    pending.push_back(t);
    for (;;) {
      if (t->answered) return;
      if (!driving) {
        driving = true;
        lock.unlock();
        drive_until(*t);
        lock.lock();
        driving = false;
        // Whoever still waits takes over the transfers in flight.
        signal.cv.notify_all();
        continue;
      }
      lock.unlock();
      curl_multi_wakeup(multi);  // the driver adds the new transfer at once
      lock.lock();
      signal.cv.wait(lock, [&] { return t->answered || !driving; });
    }
  }

  void drive_until(const Transfer& t) noexcept {
    for (;;) {
      try {
        const int wait_ms = step();
        if (answered(t)) return;
        curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
      } catch (const std::exception& e) {
        log::error(kLogTarget, std::string("client HTTP: ") + e.what());
      } catch (...) {
        log::error(kLogTarget, "client HTTP: eccezione sconosciuta");
      }
    }
  }
};

HttpClient::HttpClient() : loop_(std::make_unique<Loop>()) {}

HttpClient::HttpClient(std::string user_agent) : loop_(std::make_unique<Loop>()), user_agent_(std::move(user_agent)) {}

HttpClient::~HttpClient() = default;

HttpResult HttpClient::send(HttpRequest request) {
  const auto fail = [&](HttpFailure::Kind kind, std::string_view what, long status = 0) {
    return unexpected(HttpFailure{kind, describe(what, request.url), status});
  };
  const std::optional<Origin> first = parse_origin(request.url);
  if (!first) return fail(HttpFailure::Kind::Build, "builder error");

  const bool limited = request.time_limit.has_value();
  static const auto no_body = std::make_shared<const std::string>();
  std::shared_ptr<const std::string> body;
  if (request.body) body = std::make_shared<const std::string>(std::move(*request.body));
  const Clock::time_point deadline = Clock::now() + request.time_limit.value_or(std::chrono::milliseconds(0));

  for (int hop = 0;; ++hop) {
    auto t = std::make_shared<Transfer>();
    t->signal = &loop_->signal;
    t->easy = loop_->take_handle();
    t->read_body = request.read_body;
    t->unread_status = request.unread_status;
    t->sink = request.body_sink ? &request.body_sink : nullptr;
    t->stall_limit = request.stall_limit;
    t->max_body = request.max_body;
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    if (t->sink) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kStreamBufferBytes);
    if (request.idle_limit) {
      t->idle_limit = request.idle_limit;
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    }
    if (limited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        loop_->recycle(e);
        return fail(HttpFailure::Kind::Send, "error sending request");
      }
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    bool has_type = false;
    for (const std::string& h : request.headers) {
      t->headers = curl_slist_append(t->headers, h.c_str());
      has_type = has_type || iequals(header_name(h), "Content-Type");
    }
    // No "Expect: 100-continue" pause before larger bodies, and no form type curl would add.
    t->headers = curl_slist_append(t->headers, "Expect:");
    if (!has_type) t->headers = curl_slist_append(t->headers, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    if (request.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST" || request.method == "PUT" || body) {
      // A PUT without a body still says "Content-Length: 0": servers refuse one that says nothing.
      t->request_body = body ? body : no_body;
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body->data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body->size()));
      if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    loop_->run(t);

    // The answer is complete (or, for a head-only call, the head is); the multi owns the handle.
    if (t->result != CURLE_OK) {
      if (t->answer_oversized) {
        return unexpected(HttpFailure{HttpFailure::Kind::Oversized,
                                      describe("response body too large", request.url), t->answer_status});
      }
      if (t->answer_head_done) {
        std::string what = describe("request or response body error", request.url);
        if (t->answer_stalled || t->result == CURLE_OPERATION_TIMEDOUT) what += ": operation timed out";
        return unexpected(HttpFailure{HttpFailure::Kind::Body, std::move(what), t->answer_status});
      }
      return fail(HttpFailure::Kind::Send, "error sending request");
    }
    if (t->answer_location.empty()) {
      return HttpResponse{t->answer_status, std::move(t->answer_body), std::move(t->answer_content_type),
                          t->answer_content_length};
    }

    const std::optional<std::string> target = resolve_location(request.url, t->answer_location);
    const std::optional<Origin> next = target ? parse_origin(*target) : std::nullopt;
    if (!next || hop == kMaxRedirects) return fail(HttpFailure::Kind::Redirect, "error following redirect");
    if (!next->same_as(*first)) {
      // The token is for the first server only, and stays off once it has been left.
      std::erase_if(request.headers, [](const std::string& h) { return iequals(header_name(h), "Authorization"); });
    }
    const long status = t->answer_status;
    if ((status == 301 || status == 302 || status == 303) && request.method != "GET" && request.method != "HEAD") {
      request.method = "GET";
      body.reset();
      std::erase_if(request.headers, [](const std::string& h) { return iequals(header_name(h), "Content-Type"); });
    }
    request.url = *target;
  }
}

std::unique_ptr<HttpClient> build_http_client() { return std::make_unique<HttpClient>(); }

namespace {
std::atomic<int> g_builds{0};
}

HttpClient& http_client() {
  // A function-local static: one build, the other callers wait for it; a failed build is tried
  // again by the next caller.
  static HttpClient* const client = [] {
    auto built = build_http_client();
    g_builds.fetch_add(1);
    return built.release();
  }();
  return *client;
}

int http_client_builds() { return g_builds.load(); }

}  // namespace orvalin
