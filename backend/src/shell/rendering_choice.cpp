/*
 * Decides between software and hardware rendering from three sources, in this order: the override,
 * the EGL device list, the name of the GL renderer. An earlier source that settles the matter
 * makes the later ones irrelevant, so a caller can ask first without a renderer and again once it
 * has been read. Nothing here keeps state or calls EGL: the same input gives the same answer.
 */
#include "shell/rendering_choice.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace orvalin {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, and a plain char can hold them.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Extension strings are blank-separated names: a whole-word match, not a substring.
bool has_word(std::string_view list, std::string_view word) {
  std::size_t pos = 0;
  while (pos < list.size()) {
    while (pos < list.size() && list[pos] == ' ') ++pos;
    std::size_t end = list.find(' ', pos);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(pos, end - pos) == word) return true;
    pos = end;
  }
  return false;
}

// False for an empty list too, so a machine that lists no device at all is treated like one with
// software devices only.
bool any_hardware(const std::vector<std::string>& devices) {
  return std::any_of(devices.begin(), devices.end(), [](const std::string& d) { return !device_is_software(d); });
}

}  // namespace

std::optional<Rendering> rendering_override(std::string_view value) {
  const std::string v = lower(trim(value));
  if (v == "software") return Rendering::software;
  if (v == "hardware") return Rendering::hardware;
  return std::nullopt;
}

bool device_is_software(std::string_view device_extensions) {
  return has_word(device_extensions, "EGL_MESA_device_software");
}

bool renderer_is_software(std::string_view gl_renderer) {
  const std::string r = lower(gl_renderer);
  constexpr std::array<std::string_view, 4> names{"llvmpipe", "softpipe", "swrast", "swiftshader"};
  // A substring is enough here, because drivers put more text around the name: "llvmpipe (LLVM,
  // 256 bits)" still matches "llvmpipe".
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return r.find(n) != std::string::npos; });
}

bool renderer_needed(std::optional<std::string_view> override_value, const EglDeviceList& devices) {
  if (override_value && rendering_override(*override_value)) return false;
  return !devices || any_hardware(*devices);
}

std::optional<RenderingChoice> choose_rendering(std::optional<std::string_view> override_value,
                                                const EglDeviceList& devices,
                                                const std::optional<RendererReading>& renderer) {
  if (override_value) {
    if (const auto forced = rendering_override(*override_value)) {
      // The reason keeps the case as typed: " Software " forces software and gives
      // "ORVALIN_RENDERING=Software".
      return RenderingChoice{*forced, "ORVALIN_RENDERING=" + std::string(trim(*override_value))};
    }
  }
  if (devices && !any_hardware(*devices)) {
    return RenderingChoice{Rendering::software,
                           devices->empty() ? "no EGL device is listed" : "EGL lists only software devices"};
  }
  // The outer optional tells whether the renderer has been read, the inner one whether the reading
  // gave a name. Empty outside leaves the question open; empty inside settles it as software.
  if (!renderer) return std::nullopt;
  if (!*renderer) return RenderingChoice{Rendering::software, "no GLES context could be made"};
  const std::string& name = **renderer;
  if (renderer_is_software(name)) return RenderingChoice{Rendering::software, "the GL renderer is " + name};
  return RenderingChoice{Rendering::hardware, "the GL renderer is " + name};
}

}  // namespace orvalin
