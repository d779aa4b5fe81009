/*
 * Each open runs on a detached thread and hands its result over through a PendingOpen owned by
 * both sides. The helper stores the result with finish, which wakes a waiter, and then calls
 * on_done; the other side waits or polls before it calls take. Failures and exceptions also end in
 * finish, so a waiter learns of them as it does of a decoder.
 */
#include "player/track_opener.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <fmt/format.h>

#include <exception>
#include <thread>

#include "core/log.hpp"
#include "player/engine.hpp"

namespace orvalin {
namespace {

constexpr const char* kOpenerThreadName = "marnovik-open";

// One that cannot be opened now stays: it may still be on its way.
void discard_undecodable_download(const std::filesystem::path& path) {
  // Non-blocking, because opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  ::close(fd);
  if (::unlink(path.c_str()) == 0) log::warn(kEngineLogTarget, fmt::format("file offline non riproducibile rimosso {}", path.string()));
}

}  // namespace

bool PendingOpen::wait_for(std::chrono::steady_clock::duration bound) {
  std::unique_lock lock(mutex_);
  return finished_.wait_for(lock, bound, [&] { return result_.has_value(); });
}

bool PendingOpen::done() {
  std::lock_guard lock(mutex_);
  return result_.has_value();
}

bool PendingOpen::usable() {
  std::lock_guard lock(mutex_);
  // Turns false after take, which leaves an error in place of the decoder.
  return !result_ || result_->has_value();
}

DecoderResult PendingOpen::take() {
  std::lock_guard lock(mutex_);
  if (!result_) return unexpected(std::string("apertura del file ancora in corso"));
  DecoderResult taken = std::move(*result_);
  // Filled rather than reset, so done stays true and a second take gets an error instead of an
  // empty decoder.
  result_ = unexpected(std::string("apertura del file gia' usata"));
  return taken;
}

void PendingOpen::finish(DecoderResult result) {
  {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
  }
  finished_.notify_all();
}

std::shared_ptr<PendingOpen> start_open(const DecoderOpener& open, std::filesystem::path path, std::string id,
                                        bool remote, std::function<void()> on_done) {
  auto pending = std::make_shared<PendingOpen>(std::move(path), std::move(id));
  // Holds its own reference to pending, so an open that hangs can still finish safely after the
  // caller has dropped it.
  auto body = [pending, open, remote, on_done = std::move(on_done)]() noexcept {
    pthread_setname_np(pthread_self(), kOpenerThreadName);
    try {
      DecoderResult result = open ? open(pending->path()) : open_decoder(pending->path());
      // Tried before finish, so that whoever sees the failure does not race with the removal.
      if (!result && remote) discard_undecodable_download(pending->path());
      pending->finish(std::move(result));
    } catch (const std::exception& e) {
      pending->finish(unexpected(std::string(e.what())));
    } catch (...) {
      pending->finish(unexpected(std::string("errore sconosciuto")));
    }
    try {
      if (on_done) on_done();
    } catch (...) {
      // The audio thread still finds the open done at its next wake-up.
    }
  };
  try {
    // If this throws, the caller gets back an open that is already done, and on_done is not
    // called.
    std::thread(std::move(body)).detach();
  } catch (const std::exception& e) {
    // No thread to be had: the open is a failure like any other, retried at the next wake-up.
    pending->finish(unexpected(fmt::format("apertura del file non avviata: {}", e.what())));
  }
  return pending;
}

}  // namespace orvalin
