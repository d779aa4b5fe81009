/*
 * Runs one accepting thread and one thread per connection, which share an Impl that each of them
 * keeps alive through a shared_ptr. A connection's thread reads one request whole, counts it and
 * then sends either the raw reply or the slow header lines. Waits for input and pauses also watch
 * the wake pipe, so the single byte written by stop() ends them. Connections stay open until
 * stop() has joined the threads, and only then are the descriptors closed.
 */
#include "dripping_head_server.hpp"

#include "loopback_listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvalin::testing {

namespace {

// Used only for paced reading: a large kernel buffer would swallow the body at once and the client
// would not feel the pace.
constexpr int kSmallReceiveBuffer = 16 * 1024;

std::string lower(std::string text) {
  // Taking unsigned char matters because std::tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

struct DrippingHeadServer::Impl {
  Options options;
  int listener = -1;
  int wake[2] = {-1, -1};  // written once at the stop, never drained: every wait ends
  std::thread acceptor;
  // Guards connections, serving and stopped while the accepting thread may still run.
  std::mutex mutex;
  std::vector<int> connections;
  std::vector<std::thread> serving;
  std::atomic<std::size_t> requests{0};
  std::atomic<std::size_t> bytes{0};
  bool stopped = false;

  // Waits for `fd` to be readable; false once the server stops.
  bool wait(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return false;
    return !(fds[1].revents & POLLIN);
  }
  // False when the server stops first.
  bool pause(std::chrono::milliseconds ms) const {
    pollfd fds[1] = {{wake[0], POLLIN, 0}};
    // Zero from poll means the time ran out with no wake byte, so the pause was completed.
    return ::poll(fds, 1, static_cast<int>(ms.count())) == 0;
  }
  bool send_all(int fd, const std::string& text) const {
    std::size_t sent = 0;
    while (sent < text.size()) {
      // MSG_NOSIGNAL turns a client that has gone into an error return; otherwise SIGPIPE could
      // end the whole test process.
      const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int fd) {
    std::string in;
    char buf[64 * 1024];
    std::size_t head_end = std::string::npos;
    std::size_t want = 0;
    // Until the blank line is found the target is unknown; afterwards it is head plus body. A
    // 40-byte head announcing 10 bytes ends the loop at 50. Body bytes that arrive along with the
    // head are not paced.
    while (head_end == std::string::npos || in.size() < head_end + want) {
      const bool paced = head_end != std::string::npos && options.read_piece > 0;
      if (paced && !pause(options.read_pause)) return;
      if (!wait(fd)) return;
      const std::size_t room = paced ? std::min(sizeof buf, options.read_piece) : sizeof buf;
      const ssize_t n = ::recv(fd, buf, room, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
      if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
        head_end += 4;
        const std::string head = lower(in.substr(0, head_end));
        const std::size_t at = head.find("\r\ncontent-length:");
        // 17 is the length of the searched text, line break and colon included; stoul skips the
        // blank after it and stops at the line's end. Without the header, want stays 0 and the
        // request ends with its head.
        if (at != std::string::npos) want = std::stoul(head.substr(at + 17));
      }
      if (head_end != std::string::npos) bytes = in.size() - head_end;
    }
    ++requests;
    if (options.raw_reply) {
      // Only the sending side is shut, which tells the client that the reply is over while the
      // descriptor stays for stop() to close.
      if (send_all(fd, *options.raw_reply)) ::shutdown(fd, SHUT_WR);
      return;
    }
    if (!send_all(fd, "HTTP/1.1 200 OK\r\n")) return;
    for (std::size_t line = 1;; ++line) {
      if (!pause(options.gap)) return;
      if (options.lines && line > *options.lines) {
        send_all(fd, "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        return;
      }
      if (!send_all(fd, "X-Drip-" + std::to_string(line) + ": aaaaaaaaaaaaaaaa\r\n")) return;
    }
  }

  void accept_loop(const std::shared_ptr<Impl>& self) {
    for (;;) {
      if (!wait(listener)) return;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      connections.push_back(fd);
      serving.emplace_back([self, fd] { self->serve(fd); });
    }
  }
};

DrippingHeadServer::DrippingHeadServer(Options options) : impl_(std::make_shared<Impl>()) {
  Impl& impl = *impl_;
  impl.options = options;
  const LoopbackListener listening = listen_on_loopback(
      64, "the dripping head server", options.read_piece > 0 ? std::optional(kSmallReceiveBuffer) : std::nullopt);
  impl.listener = listening.fd;
  if (::pipe2(impl.wake, O_CLOEXEC) != 0) throw std::runtime_error("the dripping head server cannot listen on 127.0.0.1");
  port_ = listening.port;
  // Started last, because the loop reads the listener and the wake pipe without a lock.
  impl.acceptor = std::thread([self = impl_] { self->accept_loop(self); });
}

DrippingHeadServer::~DrippingHeadServer() { stop(); }

std::string DrippingHeadServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::size_t DrippingHeadServer::requests_read() const { return impl_->requests; }

std::size_t DrippingHeadServer::body_bytes() const { return impl_->bytes; }

void DrippingHeadServer::stop() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    // A later call, such as the destructor's after an explicit stop, finds the work taken and
    // returns.
    if (impl.stopped) return;
    impl.stopped = true;
  }
  const char byte = 0;
  (void)!::write(impl.wake[1], &byte, 1);
  // Once the accepting thread is joined, no new connection or thread can be added, so the lists
  // taken below are complete.
  impl.acceptor.join();
  std::vector<std::thread> serving;
  {
    std::lock_guard lock(impl.mutex);
    serving.swap(impl.serving);
  }
  for (std::thread& t : serving) t.join();
  // Closing comes after the joins, so no thread can still be using a descriptor whose number the
  // system may hand out again.
  for (const int fd : impl.connections) ::close(fd);
  ::close(impl.listener);
  ::close(impl.wake[0]);
  ::close(impl.wake[1]);
}

}  // namespace orvalin::testing
