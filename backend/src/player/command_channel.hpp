#pragma once
// An unbounded many-producer, single-consumer FIFO channel. Sending never waits for the
// receiver; it fails only once the receiving end is gone. The receiver sees the channel closed
// when every sender is gone and nothing is left to take. A waker ends the receiver's bounded wait
// without a value, so that other threads can call the receiver's thread to look at their work.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace orvalin {

namespace channel_detail {

template <class T>
struct Core {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool woken = false;
};

}  // namespace channel_detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      detach();
      core_ = other.core_;
      attach();
    }
    return *this;
  }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      detach();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // Puts the value at the end of the channel. Returns false, dropping the value, when the
  // receiver is gone.
  bool send(T value) const {
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->items.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return true;
  }

  bool receiver_alive() const {
    std::lock_guard lock(core_->mutex);
    return core_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Sender(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) { attach(); }

  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    bool last = false;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }

  std::shared_ptr<channel_detail::Core<T>> core_;
};

// What a bounded wait on the receiver gives.
struct TimedOut {};
struct Closed {};
struct Woken {};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next value; none once the channel is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
    return take(lock);
  }

  // Waits at most `timeout` for the next value or a wake; a waiting value comes first.
  std::variant<T, TimedOut, Closed, Woken> receive_for(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(core_->mutex);
    if (!core_->ready.wait_for(lock, timeout,
                               [&] { return !core_->items.empty() || core_->senders == 0 || core_->woken; })) {
      return TimedOut{};
    }
    if (auto value = take(lock)) return std::move(*value);
    if (std::exchange(core_->woken, false)) return Woken{};
    return Closed{};
  }

  // Callable from any thread, also after the channel is gone. Wakes given before the receiver
  // waits again count as one.
  std::function<void()> waker() const {
    return [weak = std::weak_ptr<channel_detail::Core<T>>(core_)] {
      if (auto core = weak.lock()) {
        {
          std::lock_guard lock(core->mutex);
          core->woken = true;
        }
        core->ready.notify_one();
      }
    };
  }

  // Takes a value only if one is waiting.
  std::optional<T> try_receive() {
    std::unique_lock lock(core_->mutex);
    return take(lock);
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
  explicit Receiver(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) {}

  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (core_->items.empty()) return std::nullopt;
    std::optional<T> value(std::move(core_->items.front()));
    core_->items.pop_front();
    return value;
  }

  void close() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->items);
    }
    core_.reset();
  }

  std::shared_ptr<channel_detail::Core<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<channel_detail::Core<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace orvalin
