/*
 * Runs one background thread that accepts connections and holds their descriptors open unread
 * until stop wakes it through a pipe. The mutex guards the connection list, the counter and the
 * stopped flag, which that thread shares with the callers. stop joins the thread before closing
 * any descriptor, so the loop never polls a closed one.
 */
#include "silent_server.hpp"

#include "loopback_listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvalin::testing {

struct SilentServer::Impl {
  int listener = -1;
  int wake[2] = {-1, -1};  // a byte on it ends the accept loop
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<int> connections;
  std::size_t accepted = 0;
  bool stopped = false;

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Checked before the listener, so a stop wins over a connection still waiting to be
      // accepted.
      if (fds[1].revents) return;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      connections.push_back(fd);
      ++accepted;
      changed.notify_all();
    }
  }
};

SilentServer::SilentServer() : impl_(std::make_shared<Impl>()) {
  Impl& impl = *impl_;
  const LoopbackListener listening = listen_on_loopback(512, "the silent server");
  impl.listener = listening.fd;
  if (::pipe2(impl.wake, O_CLOEXEC) != 0) throw std::runtime_error("the silent server cannot listen on 127.0.0.1");
  port_ = listening.port;
  // Started last, once the listener and the pipe it polls are both ready.
  impl.thread = std::thread([&impl] { impl.accept_loop(); });
}

SilentServer::~SilentServer() { stop(); }

std::string SilentServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::size_t SilentServer::accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

bool SilentServer::wait_for_accepted(std::size_t count) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return impl_->accepted >= count; });
}

void SilentServer::stop() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    // Makes a second call do nothing, such as the destructor's after an explicit stop.
    if (impl.stopped) return;
    impl.stopped = true;
  }
  const char byte = 0;
  (void)::write(impl.wake[1], &byte, 1);
  // Joined with the mutex released, because the loop may need it to record one last connection.
  impl.thread.join();
  ::close(impl.listener);
  std::lock_guard lock(impl.mutex);
  for (const int fd : impl.connections) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  // `accepted` is left alone, so the total can still be read after the stop.
  impl.connections.clear();
  ::close(impl.wake[0]);
  ::close(impl.wake[1]);
}

}  // namespace orvalin::testing
