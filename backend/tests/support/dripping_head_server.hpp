#pragma once
// A server on 127.0.0.1 on raw sockets, for what an HTTP library never sends: it reads each
// request whole (its head, then the body its Content-Length announces, at a pace of its own if
// asked), answers "HTTP/1.1 200 OK" and then one header line every `gap`, never the blank line
// that would end the head, until the client goes or the server stops. With `lines` set it ends
// the head after that many lines and answers {} as a reply that is over. With `raw_reply` set it
// answers every request with those bytes as they are (a head no library writes: two lengths, a
// transfer coding) and ends its sending.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace orvalin::testing {

class DrippingHeadServer {
 public:
  struct Options {
    std::chrono::milliseconds gap{100};
    std::optional<std::size_t> lines = std::nullopt;  // none: the head never ends
    // Set: the body is taken this many bytes at a time, `read_pause` apart, through a small
    // receive buffer: an uplink slower than the loopback.
    std::size_t read_piece = 0;
    std::chrono::milliseconds read_pause{0};
    std::optional<std::string> raw_reply = std::nullopt;
  };

  explicit DrippingHeadServer(Options options);
  DrippingHeadServer() : DrippingHeadServer(Options{}) {}
  // Stops it.
  ~DrippingHeadServer();
  DrippingHeadServer(const DrippingHeadServer&) = delete;
  DrippingHeadServer& operator=(const DrippingHeadServer&) = delete;

  // "http://127.0.0.1:PORT", without a trailing "/".
  std::string base_url() const;
  // Requests whose head and announced body have come whole so far.
  std::size_t requests_read() const;
  // The body bytes taken so far of the latest request.
  std::size_t body_bytes() const;
  // Closes every connection and the listening socket.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace orvalin::testing
