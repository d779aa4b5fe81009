#pragma once
// The fake music server in a child process, forked before the benchmark starts any thread, so that
// its copies of what it serves do not count in the benchmark's own memory. It serves until the
// object goes.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "fake_music_server.hpp"

namespace orvalin::bench {

class ChildMusicServer {
 public:
  // Scripts the server in the child; what it returns lives as long as the server serves.
  using Setup = std::function<std::shared_ptr<void>(testing::FakeMusicServer&)>;

  explicit ChildMusicServer(const Setup& setup) {
    int to_parent[2], to_child[2];
    if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) throw std::runtime_error("no pipe to the child server");
    child_ = ::fork();
    if (child_ == 0) {
      ::close(to_parent[0]);
      ::close(to_child[1]);
      testing::FakeMusicServer server;
      server.limit_logged_bodies(0);
      const std::shared_ptr<void> kept = setup(server);
      const int port = server.port();
      if (::write(to_parent[1], &port, sizeof port) != sizeof port) ::_exit(1);
      char end;
      while (::read(to_child[0], &end, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    to_child_ = to_child[1];
    const bool started = ::read(to_parent[0], &port_, sizeof port_) == sizeof port_;
    ::close(to_parent[0]);
    if (!started) throw std::runtime_error("the child server did not start");
  }
  ~ChildMusicServer() {
    ::close(to_child_);
    ::waitpid(child_, nullptr, 0);
  }
  ChildMusicServer(const ChildMusicServer&) = delete;
  ChildMusicServer& operator=(const ChildMusicServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t child_ = -1;
  int to_child_ = -1;
  int port_ = 0;
};

}  // namespace orvalin::bench
