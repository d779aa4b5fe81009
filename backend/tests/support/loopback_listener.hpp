#pragma once
// A TCP socket listening on 127.0.0.1 at a port the system picks: where the tests' own servers
// take their connections.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace orvalin::testing {

struct LoopbackListener {
  int fd = -1;
  int port = 0;
};

// `receive_buffer` is set before the socket listens, so that every connection accepted has it
// from its first byte. Throws "`who` cannot listen on 127.0.0.1" when it cannot.
inline LoopbackListener listen_on_loopback(int backlog, const std::string& who,
                                           std::optional<int> receive_buffer = std::nullopt) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && receive_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &*receive_buffer, sizeof *receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(who + " cannot listen on 127.0.0.1");
  }
  return LoopbackListener{fd, ntohs(addr.sin_port)};
}

}  // namespace orvalin::testing
