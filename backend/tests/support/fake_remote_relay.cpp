/*
 * Plays a remote-control service in memory: heartbeats register devices and bring in their
 * playback state, and the replies carry out queued commands and the output's state. The method and
 * path decide which call answer makes. command, output and bye work on the shared device list
 * under mutex_, and a filled queue or a changed wake counter ends the wait of a held heartbeat.
 * That wait releases mutex_, so other calls can proceed meanwhile, and stop ends it for good.
 */
#include "fake_remote_relay.hpp"

#include <deque>
#include <optional>

#include "model/json/json.hpp"

namespace orvalin::testing {

using json::Value;

struct FakeRemoteRelay::Device {
  std::string id;
  std::string name;
  std::string platform;
  bool online = true;
  Value state;
  std::deque<Value> queue;
  std::uint64_t wake = 0;  // changes whenever this device's waiting heartbeat should answer
};

namespace {

std::optional<Value> parsed(const std::string& body) {
  auto v = json::parse_text(body);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

// A missing key and a value of another type both read as an empty string, which heartbeat refuses
// as a deviceId, so command and output find no device for it and answer 404.
std::string text(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

Value member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v ? *v : Value();
}

// The state without its moment of measurement: a heartbeat that reports the same playback is
// no change for the mirrors.
Value without_moment(const Value& state) {
  if (!state.is_object()) return state;
  Value::Object kept;
  for (const auto& m : state.as_object()) {
    if (m.first != "at") kept.push_back(m);
  }
  return kept;
}

RelayReply bad_request() { return {400, R"({"error":"bad request"})"}; }

}  // namespace

FakeRemoteRelay::FakeRemoteRelay(std::chrono::milliseconds hold_cap) : hold_cap_(hold_cap) {}
FakeRemoteRelay::~FakeRemoteRelay() = default;

bool FakeRemoteRelay::serves(const std::string& target) { return target.rfind("/api/remote/", 0) == 0; }

// The pointer goes into devices_, which may reallocate when a device is added. Callers hold mutex_
// and must look the device up again after any wait that released it.
FakeRemoteRelay::Device* FakeRemoteRelay::find(const std::string& id) {
  for (Device& d : devices_) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

const FakeRemoteRelay::Device* FakeRemoteRelay::find(const std::string& id) const {
  return const_cast<FakeRemoteRelay*>(this)->find(id);
}

// Callers hold mutex_. Raising the counter is what ends a wait, since a bare notification would
// leave the waiter's predicate false; nullptr as `except` spares no device.
void FakeRemoteRelay::wake_all(const Device* except) {
  for (Device& d : devices_) {
    if (&d != except) ++d.wake;
  }
  changed_.notify_all();
}

RelayReply FakeRemoteRelay::answer(const std::string& method, const std::string& target, const std::string& body) {
  if (method == "POST" && target == "/api/remote/heartbeat") return heartbeat(body);
  if (method == "GET" && target == "/api/remote/devices") return devices();
  if (method == "POST" && target == "/api/remote/command") return command(body);
  if (method == "POST" && target == "/api/remote/output") return output(body);
  if (method == "POST" && target == "/api/remote/bye") return bye(body);
  return {404, {}};
}

RelayReply FakeRemoteRelay::heartbeat(const std::string& body) {
  const auto in = parsed(body);
  if (!in) return bad_request();
  const std::string id = text(*in, "deviceId");
  if (id.empty()) return bad_request();
  const Value* wait = in->find("wait");
  const bool waits = wait && wait->is_bool() && wait->as_bool();

  std::unique_lock lock(mutex_);
  Device* d = find(id);
  if (!d) {
    devices_.push_back(Device{id, {}, {}, true, {}, {}, 0});
    d = &devices_.back();
  }
  d->name = text(*in, "name");
  d->platform = text(*in, "platform");
  d->online = true;
  Value state = member(*in, "state");
  // Must run before the new state is stored below, or it would compare the state with itself.
  const bool changed = without_moment(state) != without_moment(d->state);
  d->state = std::move(state);
  // With no output chosen yet, the first device to report isPlaying as true becomes it, and the
  // others are woken to learn of it. Later, only a change in the output's own state wakes them.
  if (output_.empty()) {
    const Value* playing = d->state.is_object() ? d->state.find("isPlaying") : nullptr;
    if (playing && playing->is_bool() && playing->as_bool()) {
      output_ = id;
      wake_all(d);
    }
  } else if (output_ == id && changed) {
    wake_all(d);
  }

  if (mode_ == Mode::command_at_once) {
    d->queue.push_back(Value::Object{{"action", "pause"}, {"value", Value()}});
  }
  if (waits && mode_ == Mode::contract) {
    // Taken after the wake-ups above and under the lock, so only later events count. If the
    // counter is 4 here, a command raises it to 5 and the wait ends. The predicate is tested
    // before sleeping, so a command already queued, or an earlier stop, answers at once.
    const std::uint64_t seen = d->wake;
    ++held_;
    changed_.notify_all();
    changed_.wait_for(lock, hold_cap_, [&] {
      // Looked up by id on each check, because a device registered during the wait may have moved
      // the vector's elements.
      const Device* me = find(id);
      return stopping_ || !me || me->wake != seen || !me->queue.empty();
    });
    --held_;
    d = find(id);
    if (!d) return {200, R"({"commands":[],"outputDeviceId":null,"outputState":null})"};
  }

  // Emptying the queue hands each command out once. When the cap runs out first, the reply has the
  // same shape with an empty list.
  Value::Array commands(d->queue.begin(), d->queue.end());
  d->queue.clear();
  // Read after the wait, so the reply shows the output as it is now, not as it was when the
  // heartbeat came in.
  const Device* out = output_.empty() ? nullptr : find(output_);
  Value reply = Value::Object{{"commands", std::move(commands)},
                              {"outputDeviceId", output_.empty() ? Value() : Value(output_)},
                              {"outputState", out ? out->state : Value()}};
  return {200, json::write_compact(reply)};
}

RelayReply FakeRemoteRelay::devices() const {
  std::lock_guard lock(mutex_);
  Value::Array list;
  for (const Device& d : devices_) {
    list.push_back(Value::Object{{"id", d.id},
                                 {"name", d.name},
                                 {"platform", d.platform},
                                 {"online", d.online},
                                 {"isOutput", d.id == output_},
                                 {"state", d.state}});
  }
  return {200, json::write_compact(Value(std::move(list)))};
}

RelayReply FakeRemoteRelay::command(const std::string& body) {
  const auto in = parsed(body);
  if (!in) return bad_request();
  std::lock_guard lock(mutex_);
  Device* d = find(text(*in, "deviceId"));
  if (!d) return {404, R"({"error":"unknown device"})"};
  // The online flag is not consulted: a command for a device that said bye stays queued until its
  // next heartbeat.
  d->queue.push_back(Value::Object{{"action", text(*in, "action")}, {"value", member(*in, "value")}});
  ++d->wake;
  changed_.notify_all();
  return {204, {}};
}

RelayReply FakeRemoteRelay::output(const std::string& body) {
  const auto in = parsed(body);
  if (!in) return bad_request();
  const std::string id = text(*in, "deviceId");
  std::lock_guard lock(mutex_);
  Device* next = find(id);
  if (!next) return {404, R"({"error":"unknown device"})"};
  // Choosing the current output again returns before a pause is queued or anyone is woken.
  if (output_ == id) return {204, {}};
  // The handover: the old output is told to pause, and the new one gets the old one's last
  // reported queue, index, position and isPlaying. Without an old output, or with a state that is
  // no object, there is no take_over and only the output changes.
  if (Device* old = output_.empty() ? nullptr : find(output_)) {
    old->queue.push_back(Value::Object{{"action", "pause"}, {"value", Value()}});
    const Value& s = old->state;
    if (s.is_object()) {
      next->queue.push_back(Value::Object{
          {"action", "take_over"},
          {"value", Value::Object{{"queue", member(s, "queue")},
                                  {"index", member(s, "index")},
                                  {"position", member(s, "position")},
                                  {"isPlaying", member(s, "isPlaying")}}}});
    }
  }
  output_ = id;
  wake_all(nullptr);
  return {204, {}};
}

RelayReply FakeRemoteRelay::bye(const std::string& body) {
  const auto in = parsed(body);
  if (!in) return bad_request();
  std::lock_guard lock(mutex_);
  if (Device* d = find(text(*in, "deviceId"))) {
    // The device stays in the list and output_ is left alone; its next heartbeat sets it online
    // again. An unknown device is answered 204 too.
    d->online = false;
    wake_all(d);
  }
  return {204, {}};
}

void FakeRemoteRelay::set_mode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
  // Held heartbeats answer now, so that the next ones meet the new mode.
  wake_all(nullptr);
}

void FakeRemoteRelay::set_answer_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  // Only stored: answer does not sleep itself, so the caller has to read answer_delay and apply
  // it.
  answer_delay_ = delay;
}

std::chrono::milliseconds FakeRemoteRelay::answer_delay() const {
  std::lock_guard lock(mutex_);
  return answer_delay_;
}

void FakeRemoteRelay::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a heartbeat between testing its predicate and falling asleep cannot
    // miss it. It is not reset, so later heartbeats are not held either.
    stopping_ = true;
  }
  changed_.notify_all();
}

std::size_t FakeRemoteRelay::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace orvalin::testing
