#pragma once
// A server on 127.0.0.1 that accepts every connection and then never reads or answers: a stalling
// proxy, a peer gone behind a firewall. Stopping it closes every connection, so the calls that
// hang on it end at once.
#include <cstddef>
#include <memory>
#include <string>

namespace orvalin::testing {

class SilentServer {
 public:
  SilentServer();
  // Stops it.
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", without a trailing "/".
  std::string base_url() const;

  // Connections accepted so far.
  std::size_t accepted() const;
  // Waits until `count` connections have been accepted; false after 20 s.
  bool wait_for_accepted(std::size_t count) const;
  // Closes every connection and the listening socket; later connections are refused.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace orvalin::testing
