/*
 * Runs an HTTP server on a free local port whose replies a test scripts down to how they stall,
 * drip or break off. Every request goes through Impl::handle, which takes the reply from a
 * scripted route, else a handler, else the account, else 404, then waits out its delay or hold and
 * sets up the body. One mutex and one condition variable tie together the connection threads, the
 * test's calls and the destructor. Bodies from content providers are sent after handle returns, so
 * those lambdas own their data and take the mutex again when they wait.
 */
#include "fake_music_server.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <stdexcept>
#include <thread>

#include "fake_remote_relay.hpp"
#include "open_sockets.hpp"
#include "model/json/json.hpp"

namespace orvalin::testing {

namespace {

// Header names are stored in lower case so that LoggedRequest::header finds them however the
// client wrote them.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The listening socket is not reachable through httplib's interface; the default backlog of 5
// would drop the connections of a burst of concurrent calls.
class Listener : public httplib::Server {
 public:
  // Calling listen() again on a listening socket just changes its backlog, so this must come after
  // the bind.
  void widen_backlog() { ::listen(svr_sock_, 256); }
};

// Grows a thread whenever a connection finds none idle, so that any number of held long polls
// and concurrent calls are served, and a server that saw few connections stops quickly.
class GrowingPool final : public httplib::TaskQueue {
 public:
  // idle_ stands for waiting threads that no job has been promised to yet. At zero a new thread is
  // started, since a queued job might otherwise wait behind a held long poll.
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (idle_ == 0) {
      threads_.emplace_back([this] { work(); });
    } else {
      // Lowered here and not by the woken thread: with one idle thread and two quick jobs, the
      // second finds 0 and starts a thread instead of relying on the same one.
      --idle_;  // taken by the thread that wakes up
      cv_.notify_one();
    }
  }
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    cv_.notify_all();
    // Joined without the mutex, which the threads need to finish. httplib calls this after its
    // accept loop has ended, so no enqueue adds threads meanwhile.
    for (std::thread& t : threads_) t.join();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Looked at before ending_, so jobs queued ahead of the shutdown still run.
      if (!jobs_.empty()) {
        std::function<void()> fn = std::move(jobs_.front());
        jobs_.pop_front();
        // The job runs unlocked; it may be a connection held for seconds, and enqueue needs the
        // mutex.
        lock.unlock();
        fn();
        lock.lock();
        continue;
      }
      if (ending_) return;
      ++idle_;
      cv_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
      // An empty queue here means the ending woke the thread, so it takes itself off the count;
      // for a job, enqueue has done so.
      if (jobs_.empty()) --idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool ending_ = false;
};

// httplib's stop waits for every kept-alive connection to time out; shutting the server's ends
// of the connections down lets each of them finish at once.
void shut_connections(int port) {
  // shutdown() and not close(): the descriptors still belong to httplib, which closes them itself.
  for (const int fd : connected_sockets(port, SocketEnd::Local)) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

std::optional<std::string> LoggedRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// The mutex guards the routes, log, account, handlers and counters. The one condition variable
// serves delays, holds and wait_for_held alike, so it is signalled with notify_all: notify_one
// could wake a waiter whose condition has not changed.
struct FakeMusicServer::Impl {
  Listener server;
  std::thread thread;
  // Lets the destructor stop waiting for a loop that ended before it was seen running.
  std::atomic<bool> loop_ended{false};

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, ScriptedReply> routes;
  std::vector<LoggedRequest> log;
  std::optional<FakeMusicServer::Account> account;
  std::vector<FakeMusicServer::Handler> handlers;
  std::size_t logged_body_limit = std::string::npos;
  std::shared_ptr<FakeRemoteRelay> remote;
  // Replies parked by hold or hold_after_half; heartbeats held by the remote relay are counted
  // there instead.
  std::size_t held = 0;
  std::size_t in_flight = 0;
  std::size_t max_in_flight = 0;
  // A counter and not a flag: a held reply remembers the round it began in and leaves when the
  // number changes. A reply parked in round 3 goes at 4, while one arriving afterwards waits for
  // 5, with nothing to reset.
  std::uint64_t release_round = 0;
  bool stopping = false;

  // Callers hold the mutex.
  std::optional<ScriptedReply> account_reply(const std::string& method, const std::string& target) {
    static const std::string kFavorite = "/api/me/favorites/";
    if (method == "GET") {
      if (target == "/api/me/stats") return ScriptedReply::json(account->stats);
      if (target == "/api/me/plan") return ScriptedReply::json(account->plan);
      if (target == "/api/library/usage") return ScriptedReply::json(account->usage);
      if (target == "/api/me/history") return ScriptedReply::json(account->history);
      if (target == "/api/me/favorites") {
        std::string body = "[";
        for (const std::string& id : account->favorites) {
          if (body.size() > 1) body += ',';
          body += R"({"trackId":)" + json::write_compact(id) + "}";
        }
        return ScriptedReply::json(body + "]");
      }
    }
    if (method == "DELETE" && target == "/api/me/history") {
      account->history = "[]";
      return ScriptedReply::status_only(204);
    }
    // The size check leaves out a target with no id after the slash, which falls through to
    // nullopt.
    if ((method == "PUT" || method == "DELETE") && target.rfind(kFavorite, 0) == 0 && target.size() > kFavorite.size()) {
      // false keeps a plus sign as it is: "a%2Fb" becomes "a/b", but "a+b" stays "a+b".
      const std::string id = httplib::detail::decode_url(target.substr(kFavorite.size()), false);
      auto& favs = account->favorites;
      const auto at = std::find(favs.begin(), favs.end(), id);
      // Repeating a call changes nothing: a second PUT adds no duplicate, and a DELETE of an
      // absent id still gets 204.
      if (method == "PUT" && at == favs.end()) favs.push_back(id);
      if (method == "DELETE" && at != favs.end()) favs.erase(at);
      return ScriptedReply::status_only(204);
    }
    return std::nullopt;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest entry{req.method, req.target, {}, req.body};
    for (const auto& [name, value] : req.headers) entry.headers.emplace(lower(name), value);

    ScriptedReply reply = ScriptedReply::status_only(404);
    std::optional<ScriptedReply> handled;
    std::vector<FakeMusicServer::Handler> extra;
    {
      std::lock_guard lock(mutex);
      // A scripted route keeps the handlers from running, so they have no side effects either.
      // They are copied to be called without the mutex, since a handler may block or call back
      // into this server.
      if (!routes.count({req.method, req.target})) extra = handlers;
    }
    for (const auto& h : extra) {
      // The first handler with a reply ends the search, so the order of adding is their priority.
      if ((handled = h(entry))) break;
    }
    {
      std::unique_lock lock(mutex);
      // Counted from after the handlers to the end of handle: time spent inside a handler, or in
      // sending a provider's body, does not raise the peak.
      max_in_flight = std::max(max_in_flight, ++in_flight);
      // Shortens just the logged copy; the handlers have already seen the whole body.
      if (entry.body.size() > logged_body_limit) entry.body.resize(logged_body_limit);
      // Logged before the delay and the hold, so requests() shows a call that is still waiting for
      // its reply.
      log.push_back(std::move(entry));
      // Looked up again because the mutex was free while the handlers ran; a route added meanwhile
      // wins over their reply.
      auto it = routes.find({req.method, req.target});
      if (it != routes.end()) {
        reply = it->second;
      } else if (handled) {
        reply = std::move(*handled);
      } else if (account) {
        if (auto answered = account_reply(req.method, req.target)) reply = std::move(*answered);
      }
      if (reply.delay.count() > 0) {
        changed.wait_for(lock, reply.delay, [this] { return stopping; });
      }
      if (reply.hold) {
        // Read under the same lock that the wait gives up, so a release_held() cannot slip in
        // between and be missed.
        const std::uint64_t round = release_round;
        ++held;
        // Wakes wait_for_held, which watches the count just raised.
        changed.notify_all();
        changed.wait(lock, [&] { return stopping || release_round != round; });
        --held;
      }
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    // The first matching shape wins. This test must precede the plain cut_after_head, which would
    // announce a length instead of sending chunks.
    if (reply.cut_after_head && reply.chunked) {
      res.set_chunked_content_provider(reply.content_type, [part = reply.body](std::size_t, httplib::DataSink& sink) {
        if (!part.empty()) sink.write(part.data(), part.size());
        return false;  // closes without the last chunk
      });
    } else if (reply.hold_after_half) {
      const std::string whole = reply.body;
      // Taken before any byte goes out, so a release that comes while the first half is being sent
      // still counts. If the reply was also held above, this is the round after that release, and
      // the second half needs another one.
      const std::uint64_t round = [this] {
        std::lock_guard lock(mutex);
        return release_round;
      }();
      res.set_content_provider(whole.size(), reply.content_type,
                               [this, whole, round](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // For a body of 5 bytes, 2 go out first and 3 after the release;
                                 // the second call is known by its offset, no longer 0.
                                 const std::size_t half = whole.size() / 2;
                                 if (offset == 0) return sink.write(whole.data(), half);
                                 {
                                   std::unique_lock lock(mutex);
                                   ++held;
                                   changed.notify_all();
                                   changed.wait(lock, [&] { return stopping || release_round != round; });
                                   --held;
                                   // At a stop the connection breaks off with the second half
                                   // unsent.
                                   if (stopping) return false;
                                 }
                                 return sink.write(whole.data() + half, whole.size() - half);
                               });
    } else if (reply.cut_after_head) {
      const std::string part = reply.body;
      res.set_content_provider(part.size() + 64, reply.content_type,
                               [part](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 if (!part.empty()) sink.write(part.data(), part.size());
                                 return false;  // the connection closes before the promised length
                               });
    } else if (reply.drip.count() > 0) {
      // One byte per call, each after the gap: 10 bytes at 50 ms take about half a second. The
      // wait returns true just for a stop, which ends the body early.
      res.set_content_provider(reply.body.size(), reply.content_type,
                               [this, body = reply.body, gap = reply.drip](std::size_t offset, std::size_t,
                                                                           httplib::DataSink& sink) {
                                 {
                                   std::unique_lock lock(mutex);
                                   if (changed.wait_for(lock, gap, [this] { return stopping; })) return false;
                                 }
                                 return sink.write(body.data() + offset, 1);
                               });
    } else if (reply.stall_after_head) {
      const std::string part = reply.body;
      res.set_content_provider(part.size() + 64, reply.content_type,
                               [this, part](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0 && !part.empty()) return sink.write(part.data(), part.size());
                                 std::unique_lock lock(mutex);
                                 // Waits for the server's stop alone; release_held() does not free
                                 // a stalled body.
                                 changed.wait(lock, [this] { return stopping; });
                                 return false;
                               });
    } else if (reply.repeat > 0 && !reply.body.empty()) {
      // Pieces of whole copies of `body`, about 1 MiB each.
      auto piece = std::make_shared<std::string>();
      // A body of 1,000 bytes gives 1,048 copies, 1,048,000 bytes; one above 1 MiB gives a single
      // copy.
      for (std::size_t i = 0; i < std::max<std::size_t>(1, (1u << 20) / reply.body.size()); ++i) *piece += reply.body;
      const std::size_t total = reply.body.size() * reply.repeat;
      auto provide = [piece, total](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        // Each write before the last is a whole piece, so every offset falls on a piece boundary
        // and sending can start at the piece's first byte. 2,000 repeats of 1,000 bytes go out as
        // 1,048,000 and then 952,000.
        return sink.write(piece->data(), std::min(piece->size(), total - offset));
      };
      if (reply.chunked) {
        res.set_chunked_content_provider(reply.content_type, provide);
      } else {
        res.set_content_provider(total, reply.content_type,
                                 [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
      }
    } else if (reply.endless_body) {
      // Ends when a write fails because the client has gone, or at the stop, which is checked
      // before each piece.
      const std::string piece = reply.body.empty() ? std::string(16 * 1024, ' ') : reply.body;
      res.set_chunked_content_provider(reply.content_type, [this, piece](std::size_t, httplib::DataSink& sink) {
        {
          std::lock_guard lock(mutex);
          if (stopping) return false;
        }
        return sink.write(piece.data(), piece.size());
      });
    } else if (reply.large_body) {
      res.set_content_provider(reply.large_body->size(), reply.content_type,
                               [body = reply.large_body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // At most 1 MiB a call: 2.5 MiB takes three writes, each starting
                                 // where the last one ended.
                                 return sink.write(body->data() + offset, std::min<std::size_t>(length, 1u << 20));
                               });
    } else if (!reply.body.empty()) {
      res.set_content(reply.body, reply.content_type);
    }
    std::lock_guard lock(mutex);
    --in_flight;
  }
};

FakeMusicServer::FakeMusicServer() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  // httplib takes ownership of the pool, and shuts it down when its loop ends.
  impl.server.new_task_queue = [] { return new GrowingPool; };
  impl.server.set_tcp_nodelay(true);
  impl.server.set_keep_alive_max_count(1'000'000);
  // Longer than any pause between a test's calls, so that a reused connection is never closed
  // under a request; the stop ends idle connections itself.
  impl.server.set_keep_alive_timeout(5);
  // The reference stays valid: Impl lives on the heap, and the destructor joins the serving thread
  // before Impl goes.
  const auto handler = [&impl](const httplib::Request& req, httplib::Response& res) { impl.handle(req, res); };
  impl.server.Get(".*", handler);
  impl.server.Post(".*", handler);
  impl.server.Put(".*", handler);
  impl.server.Delete(".*", handler);
  port_ = impl.server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake music server cannot listen on 127.0.0.1");
  impl.server.widen_backlog();
  // The socket listens already: a request made before the loop starts waits in the backlog.
  impl.thread = std::thread([&impl] {
    impl.server.listen_after_bind();
    impl.loop_ended = true;
  });
}

FakeMusicServer::~FakeMusicServer() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set before the server is stopped: parked replies occupy pool threads, and the join at the
    // end waits for all of those.
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  // The relay holds its heartbeats itself, out of reach of `changed`, so it has to be told
  // separately.
  if (impl_->remote) impl_->remote->stop();
  // stop() before the loop runs would be lost, and the loop would never end.
  while (!impl_->server.is_running() && !impl_->loop_ended) std::this_thread::yield();
  impl_->server.stop();
  // After stop(), so that no new connection is accepted behind it, and before the join, which
  // would otherwise sit out the keep-alive timeout.
  shut_connections(port_);
  impl_->thread.join();
}

std::string FakeMusicServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeMusicServer::route(const std::string& method, const std::string& target, ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  // The target is compared whole, query string included: a route for "/a" does not answer
  // "/a?x=1". Setting it again replaces the reply.
  impl_->routes[{method, target}] = std::move(reply);
}

void FakeMusicServer::release_held() {
  {
    std::lock_guard lock(impl_->mutex);
    // Frees the replies held now; a later one waits for the next call.
    ++impl_->release_round;
  }
  impl_->changed.notify_all();
}

bool FakeMusicServer::wait_for_held(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  // False when the limit passes first. At least `count` is enough, so extra held calls do no harm.
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->held >= count; });
}

void FakeMusicServer::serve_account(Account account) {
  std::lock_guard lock(impl_->mutex);
  // Replaces the whole account, including favorites and history changed over HTTP so far.
  impl_->account = std::move(account);
}

std::vector<std::string> FakeMusicServer::favorites() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->account ? impl_->account->favorites : std::vector<std::string>{};
}

void FakeMusicServer::add_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers.push_back(std::move(handler));
}

void FakeMusicServer::limit_logged_bodies(std::size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  // Applies to requests logged from now on; earlier entries keep their bodies.
  impl_->logged_body_limit = bytes;
}

void FakeMusicServer::serve_remote(std::chrono::milliseconds hold_cap) {
  // Shared by the handler, which answers with it, and by Impl, which needs it for the stop and for
  // remote_held().
  auto relay = std::make_shared<FakeRemoteRelay>(hold_cap);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->remote = relay;
  }
  // As a handler it runs outside the server's lock: a held heartbeat holds no other route.
  add_handler([relay](const LoggedRequest& r) -> std::optional<ScriptedReply> {
    // The benchmark's hostile relays: "contract", "command" or "empty" as the body.
    if (r.method == "PUT" && r.target == "/e2e/remote-mode") {
      if (r.body == "contract") relay->set_mode(FakeRemoteRelay::Mode::contract);
      else if (r.body == "command") relay->set_mode(FakeRemoteRelay::Mode::command_at_once);
      else if (r.body == "empty") relay->set_mode(FakeRemoteRelay::Mode::empty_at_once);
      else return ScriptedReply::status_only(400);
      return ScriptedReply::status_only(204);
    }
    // A slow relay: the milliseconds each answer waits once its call is handled, as the body.
    if (r.method == "PUT" && r.target == "/e2e/remote-answer-ms") {
      const std::string& ms = r.body;
      // At most six digits, so std::stol can neither fail nor overflow; the longest delay is
      // 999,999 ms, nearly 17 minutes. "0" removes it.
      if (ms.empty() || ms.size() > 6 || ms.find_first_not_of("0123456789") != std::string::npos) {
        return ScriptedReply::status_only(400);
      }
      relay->set_answer_delay(std::chrono::milliseconds(std::stol(ms)));
      return ScriptedReply::status_only(204);
    }
    if (!FakeRemoteRelay::serves(r.target)) return std::nullopt;
    const RelayReply answered = relay->answer(r.method, r.target, r.body);
    ScriptedReply reply = answered.body.empty() ? ScriptedReply::status_only(answered.status)
                                                : ScriptedReply::json(answered.body, answered.status);
    // Carried out by handle after this handler returns, where a stop can cut it short.
    reply.delay = relay->answer_delay();
    return reply;
  });
}

std::size_t FakeMusicServer::remote_held() const {
  std::shared_ptr<FakeRemoteRelay> relay;
  {
    std::lock_guard lock(impl_->mutex);
    // Copies the pointer so that the relay is asked after the server's mutex is released.
    relay = impl_->remote;
  }
  return relay ? relay->held() : 0;
}

std::size_t FakeMusicServer::max_in_flight() const {
  std::lock_guard lock(impl_->mutex);
  // The highest number seen since the start, never lowered: three calls held together leave it at
  // 3 or more.
  return impl_->max_in_flight;
}

std::vector<LoggedRequest> FakeMusicServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy, so the caller can go through it while further requests arrive. A call still inside a
  // handler is not in it yet.
  return impl_->log;
}

}  // namespace orvalin::testing
