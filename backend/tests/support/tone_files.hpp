#pragma once
// Audio files made at test time with sox, flac and lame, and measures of decoded samples.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvalin::testing {

struct ToneSpec {
  double seconds = 0.5;
  unsigned rate = 44100;
  unsigned bits = 16;
  unsigned channels = 2;
  std::string synth = "sine 1000";  // sox's synth arguments after the length
  double volume = 0.5;
};

inline void run_tool(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("fixture tool failed: " + command);
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline std::filesystem::path make_wav(const std::filesystem::path& wav, const ToneSpec& t) {
  // Repeatable: the same dither every run, so that a fixture never varies between runs.
  run_tool("sox -R -n -r " + std::to_string(t.rate) + " -c " + std::to_string(t.channels) + " -b " + std::to_string(t.bits) +
           (t.bits == 8 ? " -e unsigned-integer " : " -e signed-integer ") + quoted(wav) + " synth " + std::to_string(t.seconds) + " " + t.synth + " vol " +
           std::to_string(t.volume));
  return wav;
}

// The FLAC goes to `path` whatever its extension says. `options` go to the encoder.
inline std::filesystem::path make_flac(const std::filesystem::path& path, const ToneSpec& t,
                                       const std::string& options = "") {
  const auto wav = make_wav(path.string() + ".src.wav", t);
  run_tool("flac --silent --force " + options + " -o " + quoted(path) + " " + quoted(wav));
  std::filesystem::remove(wav);
  return path;
}

inline std::filesystem::path make_mp3(const std::filesystem::path& path, const ToneSpec& t,
                                      const std::string& options = "-b 192") {
  const auto wav = make_wav(path.string() + ".src.wav", t);
  run_tool("lame --quiet " + options + " " + quoted(wav) + " " + quoted(path));
  std::filesystem::remove(wav);
  return path;
}

inline double rms(const std::vector<float>& s, std::size_t from = 0, std::size_t to = std::string::npos) {
  to = std::min(to, s.size());
  if (to <= from) return 0.0;
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(to - from));
}

// One channel of interleaved samples.
inline std::vector<float> channel(const std::vector<float>& s, unsigned channels, unsigned c) {
  std::vector<float> out;
  for (std::size_t i = c; i < s.size(); i += channels) out.push_back(s[i]);
  return out;
}

// Frequency from rising zero crossings.
inline double frequency(const std::vector<float>& mono, unsigned rate) {
  std::size_t first = 0, last = 0, crossings = 0;
  for (std::size_t i = 1; i < mono.size(); ++i) {
    if (mono[i - 1] < 0.0f && mono[i] >= 0.0f) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return double(crossings - 1) * rate / double(last - first);
}

}  // namespace orvalin::testing
