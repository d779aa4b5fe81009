/*
 * Asks EGL two questions of different weight. list_egl_devices reads extension strings without
 * opening a display; read_gl_renderer brings up a display and a context just long enough to copy
 * one string. Extension functions are looked up at run time, and a question EGL cannot answer
 * gives nothing.
 */
#include "shell/rendering_probe.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstring>

namespace orvalin {
namespace {

bool client_has(const char* name) {
  const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!ext) return false;
  const std::size_t n = std::strlen(name);
  // Only a whole name counts, bounded by blanks or the ends of the string: "EGL_EXT_device_query"
  // must not be found inside "EGL_EXT_device_query_name".
  for (const char* p = ext; (p = std::strstr(p, name)); p += n) {
    if ((p == ext || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

template <typename F>
F proc(const char* name) {
  return reinterpret_cast<F>(eglGetProcAddress(name));
}

}  // namespace

EglDeviceList list_egl_devices() {
  if (!client_has("EGL_EXT_device_enumeration") || !client_has("EGL_EXT_device_query")) return std::nullopt;
  // eglGetProcAddress may return a pointer even for a function that is not supported, so the
  // extension names have to be checked first.
  auto query_devices = proc<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
  auto query_string = proc<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
  if (!query_devices || !query_string) return std::nullopt;
  EGLint count = 0;
  // This call only counts. The second one fills the array and writes the count again, and the
  // resize keeps just the entries it filled.
  if (!query_devices(0, nullptr, &count) || count < 0) return std::nullopt;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (count > 0 && !query_devices(count, devices.data(), &count)) return std::nullopt;
  devices.resize(static_cast<std::size_t>(count));
  std::vector<std::string> out;
  for (EGLDeviceEXT d : devices) {
    const char* ext = query_string(d, EGL_EXTENSIONS);
    // A device without an extension string still gets an entry, so the list is empty only when EGL
    // reports no device.
    out.emplace_back(ext ? ext : "");
  }
  return out;
}

RendererReading read_gl_renderer() {
  auto platform_display = proc<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  EGLDisplay display = EGL_NO_DISPLAY;
  if (platform_display && client_has("EGL_MESA_platform_surfaceless")) {
    display = platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  EGLint major = 0;
  EGLint minor = 0;
  if (!eglInitialize(display, &major, &minor)) return std::nullopt;
  RendererReading renderer;
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  if (eglBindAPI(EGL_OPENGL_ES_API)) {
    // Neither a config nor a surface is needed, since nothing is drawn: the context only has to be
    // current for glGetString.
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        // The string belongs to GL, so it is copied while the context still exists.
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = std::string(name);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  eglReleaseThread();
  return renderer;
}

}  // namespace orvalin
