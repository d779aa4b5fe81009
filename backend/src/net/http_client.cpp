#include "net/http_client.hpp"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "core/log.hpp"
#include "core/runtime/thread_pool.hpp"
#include "model/json/utf8.hpp"

namespace orvalin {

namespace {

constexpr const char* kLogTarget = "app_lib::profile::client";
constexpr const char* kBuildFailed = "impossibile creare il client HTTP";
constexpr int kMaxRedirects = 10;
constexpr std::size_t kKeptEasyHandles = 32;
// Pieces of a streamed body: fewer calls into the sink than curl's default 16 KiB.
constexpr long kStreamBufferBytes = 128 * 1024;
// A connection whose peer vanished is probed after 30 s of silence and given up after three
// unanswered probes 10 s apart: within a minute, also while it waits in the pool.
constexpr long kKeepaliveIdleSecs = 30;
constexpr long kKeepaliveIntervalSecs = 10;
constexpr int kKeepaliveProbes = 3;
// How often a body that curl has handed to the kernel is looked at until the peer has taken it.
constexpr std::chrono::milliseconds kDrainCheck{100};

std::atomic<long long> g_default_idle_ms{std::chrono::milliseconds(kDefaultIdleLimit).count()};
std::atomic<long long> g_speed_window_ms{std::chrono::milliseconds(kDefaultSpeedFloorWindow).count()};
std::atomic<long long> g_head_limit_ms{std::chrono::milliseconds(kDefaultHeadLimit).count()};

std::mutex g_roots_mutex;
std::string g_roots_file;  // empty: the system's store

std::string trusted_roots_file() {
  std::lock_guard lock(g_roots_mutex);
  return g_roots_file;
}

using Clock = std::chrono::steady_clock;

bool is_success(long status) { return status >= 200 && status <= 299; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view header_name(std::string_view header) { return header.substr(0, header.find(':')); }

// Without the blanks and tabs around it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of a received header line, without the blanks around it and the line end.
std::string_view header_value(std::string_view line) {
  std::string_view value = line.substr(line.find(':') + 1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
  return trimmed(value);
}

// The items of a header's list ("gzip, chunked"), each without the blanks around it.
std::vector<std::string_view> list_items(std::string_view list) {
  std::vector<std::string_view> items;
  for (;;) {
    const std::size_t comma = list.find(',');
    items.push_back(trimmed(list.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    list.remove_prefix(comma + 1);
  }
}

// Whether a list of transfer codings holds one other than chunked.
bool has_coding_besides_chunked(std::string_view codings) {
  const auto items = list_items(codings);
  return std::any_of(items.begin(), items.end(), [](std::string_view c) { return !c.empty() && !iequals(c, "chunked"); });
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
  // A redirect's address is the server's text.
  return std::string(what) + " for url (" + json::lossy_utf8(redact_userinfo(url)) + ")";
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

// The client's lock.
struct Signal {
  std::mutex m;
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
  bool read_failure_body = false;
  const std::function<bool(std::string_view)>* sink = nullptr;  // the request's, which outlives this
  std::optional<std::chrono::milliseconds> stall_limit;
  std::optional<std::chrono::milliseconds> idle_limit;
  std::optional<std::size_t> max_body;
  std::optional<std::chrono::milliseconds> speed_window;  // set: the speed floor applies
  std::uint64_t floor_bytes = kSpeedFloorBytes;
  std::optional<std::chrono::milliseconds> head_limit;

  // the driving thread only
  curl_off_t sent = 0;
  // curl has handed the whole request over: from here on the speed floor counts, and the head
  // limit once the body has left the socket's send queue too (on a slow uplink megabytes wait
  // there).
  bool request_sent = false;
  bool draining = false;
  Clock::time_point sent_at;
  // Its connection's socket, as curl last named it for this transfer.
  curl_socket_t socket = CURL_SOCKET_BAD;
  long status = 0;
  bool head_done = false;
  std::string location;
  std::string content_type;
  std::string content_range;
  std::string content_encoding;
  std::string transfer_encoding;
  std::optional<std::uint64_t> content_length;
  // Two lengths that differ, on one line or two: where the body ends is unknown.
  bool lengths_differ = false;
  bool no_body = false;  // the head says the body is empty
  std::string received;
  Clock::time_point last_arrival;  // of the start, the head's end, the latest bytes sent or received
  bool stalled = false;
  bool oversized = false;
  bool too_slow = false;
  // The speed floor's current window: it opens at the first byte received.
  std::optional<Clock::time_point> window_start;
  std::uint64_t window_bytes = 0;

  // under signal->m
  std::condition_variable woken;  // its caller's own wake-up
  bool answered = false;
  CURLcode result = CURLE_OK;
  long answer_status = 0;
  bool answer_head_done = false;
  std::string answer_location;
  std::string answer_body;
  std::string answer_content_type;
  std::string answer_content_range;
  std::string answer_content_encoding;
  std::string answer_transfer_encoding;
  std::optional<std::uint64_t> answer_content_length;
  bool answer_lengths_differ = false;
  bool answer_stalled = false;
  bool answer_oversized = false;
  bool answer_too_slow = false;
  bool answer_body_sent = false;  // a request body went out whole and was taken by the peer

  ~Transfer() { curl_slist_free_all(headers); }

  bool reads_body() const {
    return read_body && status != unread_status && (is_success(status) || read_failure_body);
  }

  void arrived(std::size_t bytes) {
    const Clock::time_point now = Clock::now();
    last_arrival = now;
    if (!request_sent) return;  // an early answer while the body goes out: the floor waits for its end
    if (!window_start) window_start = now;
    window_bytes += bytes;
  }

  void mark_sent(Clock::time_point now) {
    request_sent = true;
    draining = request_body && !request_body->empty();
    sent_at = now;
  }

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
      answer_content_range = content_range;
      answer_content_encoding = content_encoding;
      answer_transfer_encoding = transfer_encoding;
      answer_content_length = content_length;
      answer_lengths_differ = lengths_differ;
      answer_stalled = stalled;
      answer_oversized = oversized;
      answer_too_slow = too_slow;
      answer_body_sent = request_sent && !draining && request_body && !request_body->empty();
    }
    woken.notify_one();
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) noexcept {
    auto* t = static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    try {
      t->arrived(line.size());
      if (line.starts_with("HTTP/")) {
        const std::size_t sp = line.find(' ');
        t->status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
        t->head_done = false;
        t->no_body = false;
        t->location.clear();
        t->content_type.clear();
        t->content_range.clear();
        t->content_encoding.clear();
        t->transfer_encoding.clear();
        t->content_length.reset();
      } else if (line == "\r\n" || line == "\n") {
        if (t->status >= 200 && !t->head_done) {
          t->head_done = true;
          t->last_arrival = Clock::now();
          if (!is_redirect(t->status)) t->location.clear();
          // The head decides a call that needs only the status, a refusal, a redirect, which is
          // followed, and a streamed body in a transfer coding not asked for: the answer is there
          // now. The rest of the body is of no use, and it may never end: the transfer stops
          // here, which closes its connection, unless nothing follows.
          const bool unasked_coding = t->sink && has_coding_besides_chunked(t->transfer_encoding);
          if (!t->reads_body() || !t->location.empty() || unasked_coding) {
            t->answer(CURLE_OK);
            if (!t->no_body && t->status != 204 && t->status != 304) return 0;
          }
        }
      } else if (!t->head_done && iequals(header_name(line), "Location")) {
        t->location = header_value(line);
      } else if (!t->head_done && iequals(header_name(line), "Content-Type")) {
        t->content_type = json::lossy_utf8(header_value(line));
      } else if (!t->head_done && iequals(header_name(line), "Content-Range")) {
        t->content_range = json::lossy_utf8(header_value(line));
      } else if (!t->head_done && iequals(header_name(line), "Content-Encoding")) {
        // Repeated, the codings add up.
        if (!t->content_encoding.empty()) t->content_encoding += ", ";
        t->content_encoding += json::lossy_utf8(header_value(line));
      } else if (!t->head_done && iequals(header_name(line), "Transfer-Encoding")) {
        if (!t->transfer_encoding.empty()) t->transfer_encoding += ", ";
        t->transfer_encoding += json::lossy_utf8(header_value(line));
      } else if (!t->head_done && iequals(header_name(line), "Content-Length")) {
        const std::string_view value = header_value(line);
        // "48900, 48900" is one length; a value that differs from another, here or on an
        // earlier line, is a broken reply.
        for (const std::string_view item : list_items(value)) {
          const std::string piece(item);
          char* end = nullptr;
          errno = 0;
          const unsigned long long n = std::strtoull(piece.c_str(), &end, 10);
          if (piece.empty() || !std::isdigit(static_cast<unsigned char>(piece[0])) || *end != '\0' || errno != 0) break;
          if (t->content_length && *t->content_length != n) t->lengths_differ = true;
          t->content_length = n;
        }
        t->no_body = value == "0";
        if (t->lengths_differ) return 0;  // aborts the transfer
      }
      return size * count;
    } catch (...) {
      return 0;  // aborts the transfer
    }
  }

  static int on_socket(void*, curl_socket_t fd, curlsocktype purpose) noexcept {
    // curl sets the idle time and interval of the keepalive; the probe count has no option.
    if (purpose == CURLSOCKTYPE_IPCXN) (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepaliveProbes, sizeof kKeepaliveProbes);
    return CURL_SOCKOPT_OK;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) noexcept {
    auto* t = static_cast<Transfer*>(self);
    if (ulnow != t->sent) {
      t->sent = ulnow;
      const Clock::time_point now = Clock::now();
      t->last_arrival = now;
      if (!t->request_sent && t->request_body && ulnow >= static_cast<curl_off_t>(t->request_body->size())) t->mark_sent(now);
    }
    return 0;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) noexcept {
    auto* t = static_cast<Transfer*>(self);
    try {
      const std::string_view piece(data, size * count);
      t->arrived(piece.size());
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
  std::vector<Transfer*> waiting;  // of callers that wait while another drives
  std::vector<CURL*> idle_handles;
  // the driving thread only
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;
  // What curl waits for on each socket, and when its next time-out falls. curl is driven through
  // its socket interface, so that a round costs what the ready sockets cost, however many
  // transfers wait on silent servers.
  std::unordered_map<curl_socket_t, short> sockets;
  std::optional<Clock::time_point> timer;
  int wake_fd = -1;  // a caller that hands over a transfer wakes the driver through it

  Loop() {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) throw std::runtime_error(kBuildFailed);
    multi = curl_multi_init();
    share = curl_share_init();
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // TLS sessions are resumed across calls; connections and DNS answers are the multi's own.
    if (!multi || !share || wake_fd < 0 ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
      if (multi) curl_multi_cleanup(multi);
      if (share) curl_share_cleanup(share);
      if (wake_fd >= 0) ::close(wake_fd);
      throw std::runtime_error(kBuildFailed);
    }
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Loop::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Loop::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }

  static int on_socket(CURL* easy, curl_socket_t s, int what, void* self, void*) noexcept {
    auto* loop = static_cast<Loop*>(self);
    try {
      const auto it = loop->running.find(easy);
      Transfer* t = it == loop->running.end() ? nullptr : it->second.get();
      if (what == CURL_POLL_REMOVE) {
        loop->sockets.erase(s);
        if (t && t->socket == s) t->socket = CURL_SOCKET_BAD;
      } else {
        loop->sockets[s] = static_cast<short>(((what & CURL_POLL_IN) ? POLLIN : 0) | ((what & CURL_POLL_OUT) ? POLLOUT : 0));
        if (t) t->socket = s;
      }
      return 0;
    } catch (...) {
      return -1;
    }
  }

  static int on_timer(CURLM*, long timeout_ms, void* self) noexcept {
    auto* loop = static_cast<Loop*>(self);
    if (timeout_ms < 0) loop->timer.reset();
    else loop->timer = Clock::now() + std::chrono::milliseconds(timeout_ms);
    return 0;
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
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
    ::close(wake_fd);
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

  // One round on the driving thread: the transfers handed over go in, curl runs what its timer
  // has due, and finished or stalled transfers get their answers; how long the next wait may last
  // (-1: until a socket or a wake-up).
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
      // Without a body the request is out as soon as it is sent: a head of a few hundred bytes.
      if (!t->request_body || t->request_body->empty()) t->mark_sent(t->last_arrival);
      running.emplace(t->easy, t);
    }
    if (timer && *timer <= Clock::now()) {
      // curl sets its next time-out from inside; none set means it has none.
      timer.reset();
      int still = 0;
      curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &still);
    }
    hand_out_finished();
    int wait_ms = end_stalled_bodies();
    if (timer) {
      const auto due = std::chrono::ceil<std::chrono::milliseconds>(*timer - Clock::now()).count();
      const int due_ms = static_cast<int>(std::clamp<decltype(due)>(due, 0, std::numeric_limits<int>::max()));
      wait_ms = wait_ms < 0 ? due_ms : std::min(wait_ms, due_ms);
    }
    return wait_ms;
  }

  // Waits at most `wait_ms` for the sockets curl watches, or for a wake-up, and lets curl read
  // and write what is ready.
  void wait_for_sockets(int wait_ms) {
    std::vector<pollfd> fds;
    fds.reserve(sockets.size() + 1);
    fds.push_back(pollfd{wake_fd, POLLIN, 0});
    for (const auto& [s, events] : sockets) fds.push_back(pollfd{s, events, 0});
    if (::poll(fds.data(), fds.size(), wait_ms) <= 0) return;
    if (fds[0].revents) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd, &count, sizeof count);
    }
    int still = 0;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      const short got = fds[i].revents;
      if (!got) continue;
      const int mask = ((got & POLLIN) ? CURL_CSELECT_IN : 0) | ((got & POLLOUT) ? CURL_CSELECT_OUT : 0) |
                       ((got & (POLLERR | POLLHUP | POLLNVAL)) ? CURL_CSELECT_ERR : 0);
      curl_multi_socket_action(multi, fds[i].fd, mask, &still);
    }
    hand_out_finished();
  }

  void hand_out_finished() {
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
  }

  // Ends the transfers whose body has stopped arriving, that have moved nothing either way, or
  // whose head has not come whole, for longer than their limit; the wait until the next such
  // limit can run out, or -1 when no transfer has one: a long poll under curl's own time limit
  // then wakes no one while it waits.
  int end_stalled_bodies() {
    const Clock::time_point now = Clock::now();
    std::optional<std::chrono::milliseconds> wait;
    std::vector<CURL*> stalled;
    std::vector<CURL*> slow;
    std::vector<CURL*> headless;
    for (auto& [e, t] : running) {
      if (t->head_limit && t->request_sent && !t->head_done) {
        if (t->draining && unacknowledged(*t)) {
          wait = std::min(wait.value_or(kDrainCheck), kDrainCheck);
        } else {
          if (t->draining) {
            t->draining = false;
            t->sent_at = now;
          }
          const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->sent_at);
          if (waited >= *t->head_limit) {
            headless.push_back(e);
            continue;
          }
          wait = std::min(wait.value_or(*t->head_limit - waited), *t->head_limit - waited);
        }
      }
      if (t->speed_window && t->window_start) {
        auto open = std::chrono::duration_cast<std::chrono::milliseconds>(now - *t->window_start);
        if (open >= *t->speed_window) {
          if (t->window_bytes < t->floor_bytes) {
            slow.push_back(e);
            continue;
          }
          t->window_start = now;
          t->window_bytes = 0;
          open = std::chrono::milliseconds(0);
        }
        wait = std::min(wait.value_or(*t->speed_window - open), *t->speed_window - open);
      }
      std::optional<std::chrono::milliseconds> limit = t->idle_limit;
      if (t->stall_limit && t->head_done) limit = limit ? std::min(*limit, *t->stall_limit) : t->stall_limit;
      if (!limit) continue;
      const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->last_arrival);
      if (quiet >= *limit) stalled.push_back(e);
      else wait = std::min(wait.value_or(*limit), *limit - quiet);
    }
    for (CURL* e : slow) end_timed_out(e, &Transfer::too_slow);
    for (CURL* e : stalled) end_timed_out(e, &Transfer::stalled);
    for (CURL* e : headless) end_timed_out(e, nullptr);
    if (!wait) return -1;
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait->count(), std::numeric_limits<int>::max() - 1)) + 1;
  }

  // Whether bytes of the transfer's connection wait in its send queue, unsent or unacknowledged.
  static bool unacknowledged(const Transfer& t) {
    int queued = 0;
    return t.socket != CURL_SOCKET_BAD && ::ioctl(t.socket, SIOCOUTQ, &queued) == 0 && queued > 0;
  }

  // `reason`: the flag the answer carries, if any.
  void end_timed_out(CURL* e, bool Transfer::*reason) {
    curl_multi_remove_handle(multi, e);
    auto it = running.find(e);
    if (reason) it->second.get()->*reason = true;
    it->second->answer(CURLE_OPERATION_TIMEDOUT);
    running.erase(it);
    recycle(e);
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
        // One caller that still waits takes over the transfers in flight. Each caller has a
        // wake-up of its own: with many calls hung, waking them all at every answer would cost
        // more than the answers.
        const auto next = std::find_if(waiting.begin(), waiting.end(), [](const Transfer* w) { return !w->answered; });
        if (next != waiting.end()) (*next)->woken.notify_one();
        continue;
      }
      lock.unlock();
      wake();  // the driver adds the new transfer at once
      lock.lock();
      waiting.push_back(t.get());
      t->woken.wait(lock, [&] { return t->answered || !driving; });
      std::erase(waiting, t.get());
    }
  }

  void drive_until(const Transfer& t) noexcept {
    for (;;) {
      try {
        const int wait_ms = step();
        if (answered(t)) return;
        wait_for_sockets(wait_ms);
        if (answered(t)) return;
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
  const auto fail = [&](HttpFailure::Kind kind, std::string_view what, long status = 0, bool stalled = false) {
    return unexpected(HttpFailure{kind, describe(what, request.url), status, stalled});
  };
  const std::optional<Origin> first = parse_origin(request.url);
  if (!first) return fail(HttpFailure::Kind::Build, "builder error");

  const bool limited = request.time_limit.has_value();
  std::optional<std::chrono::milliseconds> idle_limit = request.idle_limit;
  if (!limited && !idle_limit && !request.stall_limit) idle_limit = std::chrono::milliseconds(g_default_idle_ms.load());
  std::optional<std::chrono::milliseconds> speed_window;
  std::optional<std::chrono::milliseconds> head_limit;
  if (!limited) {
    speed_window = std::chrono::milliseconds(g_speed_window_ms.load());
    head_limit = request.head_limit.value_or(std::chrono::milliseconds(g_head_limit_ms.load()));
  }
  const std::string roots = trusted_roots_file();
  // A body or a method that changes something (a password, an upload) stays with the server it
  // was meant for.
  const bool stays_home = request.body.has_value() || (request.method != "GET" && request.method != "HEAD");
  static const auto no_body = std::make_shared<const std::string>();
  std::shared_ptr<const std::string> body;
  if (request.body) body = std::make_shared<const std::string>(std::move(*request.body));
  const std::optional<std::chrono::milliseconds> whole = limited ? request.time_limit : request.exchange_limit;
  const Clock::time_point deadline = Clock::now() + whole.value_or(std::chrono::milliseconds(0));

  for (int hop = 0;; ++hop) {
    auto t = std::make_shared<Transfer>();
    t->signal = &loop_->signal;
    t->easy = loop_->take_handle();
    t->read_body = request.read_body;
    t->unread_status = request.unread_status;
    t->read_failure_body = request.read_failure_body;
    t->speed_window = speed_window;
    t->floor_bytes = request.floor_bytes;
    t->head_limit = head_limit;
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
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kKeepaliveIdleSecs);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kKeepaliveIntervalSecs);
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Transfer::on_socket);
    if (!roots.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, roots.c_str());
    t->idle_limit = idle_limit;
    // The progress tells when the body has gone out and when bytes move.
    if (idle_limit || head_limit) {
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    }
    if (whole) {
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

    {
      // Waiting on the server is not work: the task pool's cap does not count this thread.
      BlockingWait waiting;
      loop_->run(t);
    }

    // The answer is complete (or, for a head-only call, the head is); the multi owns the handle.
    if (t->result != CURLE_OK) {
      if (t->answer_oversized) {
        return unexpected(HttpFailure{HttpFailure::Kind::Oversized,
                                      describe("response body too large", request.url), t->answer_status});
      }
      if (t->answer_lengths_differ) {
        return unexpected(HttpFailure{HttpFailure::Kind::Body, describe("response head with two differing lengths", request.url),
                                      t->answer_status});
      }
      if (t->answer_head_done) {
        std::string what = describe("request or response body error", request.url);
        if (t->answer_too_slow) what += ": transfer too slow";
        else if (t->answer_stalled || t->result == CURLE_OPERATION_TIMEDOUT) what += ": operation timed out";
        return unexpected(HttpFailure{HttpFailure::Kind::Body, std::move(what), t->answer_status, t->answer_stalled,
                                      t->answer_too_slow});
      }
      // An upload that went out whole and waited in vain failed at its reply, not its sending.
      const char* what = t->answer_body_sent ? "request sent, no reply came" : "error sending request";
      return unexpected(HttpFailure{HttpFailure::Kind::Send, describe(what, request.url), 0, t->answer_stalled,
                                    t->answer_too_slow});
    }
    if (t->answer_location.empty()) {
      return HttpResponse{t->answer_status,
                          std::move(t->answer_body),
                          std::move(t->answer_content_type),
                          std::move(t->answer_content_range),
                          std::move(t->answer_content_encoding),
                          t->answer_content_length,
                          std::move(t->answer_transfer_encoding)};
    }

    const std::optional<std::string> target = resolve_location(request.url, t->answer_location);
    const std::optional<Origin> next = target ? parse_origin(*target) : std::nullopt;
    if (!next || hop == kMaxRedirects) return fail(HttpFailure::Kind::Redirect, "error following redirect");
    const std::optional<Origin> here = parse_origin(request.url);
    // Once on TLS, nothing goes out in the clear.
    if (here && here->scheme == "https" && next->scheme == "http") {
      return fail(HttpFailure::Kind::Redirect, "error following redirect");
    }
    if (stays_home && !next->same_as(*first)) return fail(HttpFailure::Kind::Redirect, "error following redirect");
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

void set_default_idle_limit(std::chrono::milliseconds limit) { g_default_idle_ms.store(limit.count()); }

void set_speed_floor_window(std::chrono::milliseconds window) { g_speed_window_ms.store(window.count()); }

void set_head_limit(std::chrono::milliseconds limit) { g_head_limit_ms.store(limit.count()); }

void set_trusted_roots_file(std::string path) {
  std::lock_guard lock(g_roots_mutex);
  g_roots_file = std::move(path);
}

HttpClient& http_client() {
  // A function-local static: one build, the other callers wait for it; a failed build is tried
  // again by the next caller.
  static HttpClient* const client = new HttpClient();
  return *client;
}

}  // namespace orvalin
