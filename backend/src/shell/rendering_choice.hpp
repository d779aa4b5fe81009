#pragma once
// Whether the web view should composite: on a machine whose GL is software (llvmpipe and the
// like) every composited frame costs a large share of a core, so the page takes its light path
// instead. Pure decision here; the EGL listing and the renderer probe are in rendering_probe.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalin {

enum class Rendering { software, hardware };

struct RenderingChoice {
  Rendering rendering;
  std::string why;  // for the log line
};

// The EGL devices as listed: each device's extension string. Not listed at all when the EGL
// library offers no device enumeration.
using EglDeviceList = std::optional<std::vector<std::string>>;

// What the surfaceless GLES context said: its GL_RENDERER, or nothing when none could be made.
using RendererReading = std::optional<std::string>;

// "software" or "hardware" (any case, blanks around); anything else is no override.
std::optional<Rendering> rendering_override(std::string_view value);

bool device_is_software(std::string_view device_extensions);
bool renderer_is_software(std::string_view gl_renderer);

// The answer from the override (the ORVALIN_RENDERING value, if set), the devices and, only
// when a hardware device is listed, the renderer. Nothing while the renderer is still needed.
std::optional<RenderingChoice> choose_rendering(std::optional<std::string_view> override_value,
                                                const EglDeviceList& devices,
                                                const std::optional<RendererReading>& renderer);

// True when the decision needs the renderer read from a GLES context.
bool renderer_needed(std::optional<std::string_view> override_value, const EglDeviceList& devices);

}  // namespace orvalin
