#pragma once
// How the web view paints, decided once per run at the platform seam: composited where GL runs
// on a GPU, the light page without compositing where it runs in software.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>

#include "shell/rendering_choice.hpp"

namespace orvalin {

// The flag with which the program only prints the GL renderer of a surfaceless GLES context
// and exits (1 when none can be made): the probe runs in a child so that neither its time nor
// the GL driver it loads stays with the window.
inline constexpr const char* gl_renderer_flag = "--gl-renderer";
int print_gl_renderer();

struct RenderingStart {
  std::optional<RenderingChoice> choice;  // nothing: the GL renderer decides
  EglDeviceList devices;
};
// The answer from the environment and the EGL device list, when those settle it.
RenderingStart rendering_at_start();

// Reads the renderer in a child process and calls `done` on the GTK thread with the answer.
void probe_rendering(EglDeviceList devices, std::function<void(RenderingChoice)> done);

// Puts `view` on the light path: no compositing, and the page's root class from its first paint
// (also on a page already shown).
void use_light_path(WebKitWebView* view);

void log_rendering(const RenderingChoice& choice);

}  // namespace orvalin
