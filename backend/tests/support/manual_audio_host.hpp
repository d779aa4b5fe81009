#pragma once
// An audio host with no thread of its own: the test pulls the frames (each step once the sink's
// feeder has them ready, so a pull is never short) and keeps them, raises
// stream errors, renames the default device, refuses configurations and stops pulling.
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/audio_host.hpp"

namespace orvalin::testing {

class ManualAudioHost final : public AudioHost {
 public:
  // What the host answers; change them at any time.
  std::optional<StreamConfig> default_device = StreamConfig{44100, 2};  // none: no default device
  std::vector<ConfigRange> ranges{ConfigRange{2, 8000, 192000}};
  std::optional<std::string> ranges_error;
  std::optional<std::string> device_name = std::string("Uscita di prova");
  // Which configurations open; every other is refused with "configurazione rifiutata: {rate}".
  std::function<bool(const StreamConfig&)> accepts = [](const StreamConfig&) { return true; };
  // What the open stream holds that has not been heard yet, as its delay_secs answers: the
  // renderer is told that much of what it rendered is not heard (no more than all of it).
  double stream_delay_secs = 0.0;

  Expected<StreamConfig, std::string> default_config() override {
    std::lock_guard lock(mutex_);
    if (!default_device) return unexpected(std::string("nessun dispositivo predefinito"));
    return *default_device;
  }
  Expected<std::vector<ConfigRange>, std::string> supported_ranges() override {
    std::lock_guard lock(mutex_);
    if (ranges_error) return unexpected(*ranges_error);
    return ranges;
  }
  std::optional<std::string> default_device_name() override {
    std::lock_guard lock(mutex_);
    return device_name;
  }
  Expected<std::unique_ptr<AudioStream>, std::string> open_stream(const StreamConfig& config,
                                                                  std::shared_ptr<AudioRenderer> renderer,
                                                                  StreamErrorCallback on_error) override {
    std::lock_guard lock(mutex_);
    attempts_.push_back(config);
    if (!accepts(config)) return unexpected("configurazione rifiutata: " + std::to_string(config.sample_rate));
    auto stream = std::make_unique<Stream>(*this, config, std::move(renderer), std::move(on_error));
    live_ = stream.get();
    ++opened_;
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

  // Pulls `frames` frames from the open stream; nothing when none is open.
  std::vector<float> pull(std::size_t frames) {
    std::lock_guard lock(mutex_);
    if (!live_) return {};
    std::vector<float> out(frames * live_->config_.channels);
    live_->tell_unheard();
    // What the renderer takes back was held, not heard: it is written over, as a sound server would.
    const std::size_t back = live_->renderer_->take_back() * live_->config_.channels;
    captured_.resize(captured_.size() - std::min(back, captured_.size()));
    live_->renderer_->render_waiting(out.data(), frames);
    captured_.insert(captured_.end(), out.begin(), out.end());
    return out;
  }
  // Pulls in blocks until `done` says the track has gone out, at most `max_frames` frames.
  template <class Done>
  void pull_until(Done done, std::size_t max_frames, std::size_t block = 4096) {
    for (std::size_t pulled = 0; pulled < max_frames && !done(); pulled += block) pull(block);
  }

  void raise_stream_error(const std::string& text) {
    StreamErrorCallback callback;
    {
      std::lock_guard lock(mutex_);
      if (live_) callback = live_->on_error_;
    }
    if (callback) callback(text);
  }

  std::vector<StreamConfig> attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  int opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  bool stream_open() const {
    std::lock_guard lock(mutex_);
    return live_ != nullptr;
  }
  // The open stream's cork, and how many times it was told to drop what it holds.
  bool corked() const {
    std::lock_guard lock(mutex_);
    return live_ && live_->corked_;
  }
  int discards() const {
    std::lock_guard lock(mutex_);
    return live_ ? live_->discards_ : 0;
  }
  // ... and to render what it holds again with new settings.
  int new_settings() const {
    std::lock_guard lock(mutex_);
    return live_ ? live_->new_settings_ : 0;
  }
  std::optional<StreamConfig> open_config() const {
    std::lock_guard lock(mutex_);
    if (!live_) return std::nullopt;
    return live_->config_;
  }
  // Every frame pulled so far, interleaved.
  std::vector<float> captured() const {
    std::lock_guard lock(mutex_);
    return captured_;
  }
  void clear_captured() {
    std::lock_guard lock(mutex_);
    captured_.clear();
  }

 private:
  class Stream final : public AudioStream {
   public:
    Stream(ManualAudioHost& host, StreamConfig config, std::shared_ptr<AudioRenderer> renderer, StreamErrorCallback on_error)
        : host_(host), config_(config), renderer_(std::move(renderer)), on_error_(std::move(on_error)) {}
    ~Stream() override {
      std::lock_guard lock(host_.mutex_);
      if (host_.live_ == this) host_.live_ = nullptr;
    }
    StreamConfig config() const override { return config_; }
    void set_corked(bool corked) override {
      std::lock_guard lock(host_.mutex_);
      corked_ = corked;
    }
    void discard_queued() override {
      std::lock_guard lock(host_.mutex_);
      ++discards_;
    }
    void take_new_settings() override {
      std::lock_guard lock(host_.mutex_);
      ++new_settings_;
    }
    double delay_secs() override {
      std::lock_guard lock(host_.mutex_);
      return host_.stream_delay_secs;
    }
    void report_unheard() override {
      std::lock_guard lock(host_.mutex_);
      tell_unheard();
    }
    double cork_and_count_unheard() override {
      std::lock_guard lock(host_.mutex_);
      corked_ = true;
      tell_unheard();
      return host_.stream_delay_secs;
    }
    // Under the host's lock.
    void tell_unheard() {
      renderer_->set_unheard_frames(static_cast<std::size_t>(std::llround(host_.stream_delay_secs * config_.sample_rate)));
    }

    ManualAudioHost& host_;
    StreamConfig config_;
    std::shared_ptr<AudioRenderer> renderer_;
    StreamErrorCallback on_error_;
    bool corked_ = true;
    int discards_ = 0;
    int new_settings_ = 0;
  };

  mutable std::mutex mutex_;
  Stream* live_ = nullptr;
  std::vector<StreamConfig> attempts_;
  std::vector<float> captured_;
  int opened_ = 0;
};

}  // namespace orvalin::testing
