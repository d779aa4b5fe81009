#pragma once
// What the machine's EGL offers, read the way the web process will meet it.
#include "shell/rendering_choice.hpp"

namespace orvalin {

// Each EGL device's extension string (about 0.1 ms); nothing without device enumeration.
EglDeviceList list_egl_devices();

// GL_RENDERER of a surfaceless GLES 2 context, or nothing when none can be made. Loads the GL
// driver: 100-300 ms on llvmpipe, so never on the window's thread.
RendererReading read_gl_renderer();

}  // namespace orvalin
