/*
 * Opens the output stream together with the mixer that feeds it, first at the wanted rate and then
 * through the supported ranges. Every attempt makes a new mixer for its own configuration, so a
 * refused one leaves nothing behind in the next. Stream errors end up in a shared flag.
 */
#include "player/output_device.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/log.hpp"
#include "model/json/reader.hpp"
#include "player/engine.hpp"

namespace orvalin {
namespace {

Expected<OutputDevice, std::string> try_open(AudioHost& host, const StreamConfig& config,
                                             const StreamErrorFlag& stream_error) {
  auto mixer = std::make_shared<Mixer>(config);
  // The callback holds its own reference to the flag, which therefore lives as long as the
  // callback does.
  auto stream = host.open_stream(config, mixer, [stream_error](const std::string& error) {
    on_stream_error(stream_error, error);
  });
  if (!stream) return unexpected(std::move(stream.error()));
  return OutputDevice{std::move(*stream), std::move(mixer)};
}

}  // namespace

Expected<OutputDevice, std::string> open_output(AudioHost& host, std::uint32_t rate, const StreamErrorFlag& stream_error) {
  auto config = host.default_config();
  if (!config) return unexpected(std::move(config.error()));
  config->sample_rate = rate;
  auto preferred = try_open(host, *config, stream_error);
  if (preferred) return preferred;

  auto ranges = host.supported_ranges();
  if (!ranges) return unexpected(std::move(ranges.error()));
  for (const ConfigRange& range : *ranges) {
    std::vector<std::uint32_t> rates{range.max_rate};
    // The strict comparison avoids trying a rate twice: 8000 to 48000 gives 48000, 44100, 8000,
    // while 44100 to 96000 gives 96000, 44100.
    if (range.min_rate < 44100 && 44100 < range.max_rate) rates.push_back(44100);
    rates.push_back(range.min_rate);
    for (std::uint32_t r : rates) {
      if (auto opened = try_open(host, StreamConfig{r, range.channels}, stream_error)) return opened;
    }
  }
  return unexpected(std::move(preferred.error()));
}

std::optional<std::string> default_output_name(AudioHost& host) {
  try {
    return host.default_device_name();
  } catch (...) {
    // A host that throws counts as having no device name.
    return std::nullopt;
  }
}

void on_stream_error(const StreamErrorFlag& stream_error, const std::string& error) noexcept {
  try {
    log::error(kEngineLogTarget, fmt::format("uscita audio in errore: {}", error));
  } catch (...) {
    // The flag below still tells the audio thread.
  }
  stream_error->store(true);
}

std::string debug_form(const std::optional<std::string>& name) {
  return name ? "Some(" + json::debug_quoted(*name) + ")" : "None";
}

}  // namespace orvalin
