#pragma once
// Opening a queue item's file and starting its decoder, on a helper thread of its own: an open that
// never returns (a FIFO's writer that never comes, a hung network mount) holds that thread only,
// and the audio thread goes on applying commands.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/decoder.hpp"
#include "model/expected.hpp"

namespace orvalin {

using DecoderResult = Expected<std::unique_ptr<Decoder>, std::string>;
// Opens a file as a decoder; open_decoder unless a test gives another.
using DecoderOpener = std::function<DecoderResult(const std::filesystem::path&)>;

// One open on its way. The helper thread fills it; the audio thread waits on it or looks at it.
class PendingOpen {
 public:
  PendingOpen(std::filesystem::path path, std::string id) : path_(std::move(path)), id_(std::move(id)) {}

  const std::filesystem::path& path() const { return path_; }
  const std::string& id() const { return id_; }
  // True once the open has finished, waiting at most `bound` for it.
  bool wait_for(std::chrono::steady_clock::duration bound);
  bool done();
  // Still running, or finished with a decoder.
  bool usable();
  // Once done: the decoder or the error's display text; taken once.
  DecoderResult take();

  void finish(DecoderResult result);

 private:
  std::filesystem::path path_;
  std::string id_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::optional<DecoderResult> result_;
};

// Starts opening `path` on a new helper thread; `on_done` runs on it once the open has finished.
// A download (`remote`) that opens but does not decode is removed, so that the next play fetches it
// again.
std::shared_ptr<PendingOpen> start_open(const DecoderOpener& open, std::filesystem::path path, std::string id,
                                        bool remote, std::function<void()> on_done);

}  // namespace orvalin
