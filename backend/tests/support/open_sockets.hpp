#pragma once
// The process's connected TCP sockets at one port, found among its open files: a test counts the
// connections a call left open, a fake shuts its own down.
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace orvalin::testing {

enum class SocketEnd { Local, Peer };

// The file descriptors of the connected IPv4 sockets whose `end` is at `port`.
inline std::vector<int> connected_sockets(int port, SocketEnd end) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) continue;
    len = sizeof peer;
    // A listening socket has no peer.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    if (ntohs(end == SocketEnd::Local ? local.sin_port : peer.sin_port) == port) found.push_back(fd);
  }
  return found;
}

}  // namespace orvalin::testing
