#pragma once
// The music server's remote-control service, as the fake music server plays it: devices
// registered by their heartbeats, a queue of pending actions per device, one output per account,
// and waiting heartbeats held until there is something for them or the hold cap runs out.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orvalin::testing {

struct RelayReply {
  int status = 200;
  std::string body;  // JSON; empty for a 204
};

class FakeRemoteRelay {
 public:
  // How heartbeats are answered: as the relay contract says, or as a hostile relay that answers
  // every heartbeat at once, each time with a command for the caller or with nothing.
  enum class Mode { contract, command_at_once, empty_at_once };

  explicit FakeRemoteRelay(std::chrono::milliseconds hold_cap);
  ~FakeRemoteRelay();

  // Whether `target` is one of the relay's routes.
  static bool serves(const std::string& target);
  // Answers one request; a waiting heartbeat blocks here until woken, the cap or the stop.
  RelayReply answer(const std::string& method, const std::string& target, const std::string& body);
  // Wakes every waiting heartbeat for good: the server is stopping.
  void stop();
  void set_mode(Mode mode);
  // How long each answer waits once the call is handled: a slow relay.
  void set_answer_delay(std::chrono::milliseconds delay);
  std::chrono::milliseconds answer_delay() const;

  // Heartbeats being held right now.
  std::size_t held() const;

 private:
  struct Device;
  RelayReply heartbeat(const std::string& body);
  RelayReply devices() const;
  RelayReply command(const std::string& body);
  RelayReply output(const std::string& body);
  RelayReply bye(const std::string& body);
  Device* find(const std::string& id);
  const Device* find(const std::string& id) const;
  void wake_all(const Device* except);

  const std::chrono::milliseconds hold_cap_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Device> devices_;
  std::string output_;
  std::size_t held_ = 0;
  bool stopping_ = false;
  Mode mode_ = Mode::contract;
  std::chrono::milliseconds answer_delay_{0};
};

}  // namespace orvalin::testing
