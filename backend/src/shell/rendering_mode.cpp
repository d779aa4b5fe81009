/*
 * Settles the rendering choice in up to two stages and applies it. rendering_at_start answers from
 * the environment and the device list; when its choice stays empty, probe_rendering takes the
 * devices and runs this same program with gl_renderer_flag. That child prints the name through
 * print_gl_renderer, and on_probe_finished turns the output into a choice for the callback.
 * use_light_path then carries out a software choice on the view.
 */
#include "shell/rendering_mode.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/log.hpp"
#include "shell/rendering_probe.hpp"

namespace orvalin {
namespace {

constexpr const char* log_target = "app_lib::shell::rendering";
constexpr const char* override_variable = "ORVALIN_RENDERING";
// The style sheet's light rules hang on this class of the document root.
constexpr const char* light_class_script = "document.documentElement.classList.add('orv-leggero');";

// A variable set to nothing counts as unset. The view points into the environment itself, so it is
// good only until the variable is changed.
std::optional<std::string_view> override_value() {
  const char* v = std::getenv(override_variable);
  if (!v || !*v) return std::nullopt;
  return std::string_view(v);
}

struct Probe {
  std::function<void(RenderingChoice)> done;
  EglDeviceList devices;
};

void answer(Probe& p, RendererReading renderer) {
  // The call wraps `renderer` in an outer optional that is engaged even when the reading is empty,
  // so a failed probe means "no GLES context" and not "still to be read". That is why a choice
  // comes out in either case.
  auto choice = choose_rendering(override_value(), p.devices, renderer);
  if (choice) p.done(std::move(*choice));
}

void on_probe_finished(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership that probe_rendering released, so the Probe is freed however this
  // callback ends.
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  try {
    GSubprocess* child = G_SUBPROCESS(source);
    char* out = nullptr;
    GError* error = nullptr;
    RendererReading renderer;
    if (g_subprocess_communicate_utf8_finish(child, result, &out, nullptr, &error) &&
        g_subprocess_get_if_exited(child) && g_subprocess_get_exit_status(child) == 0 && out) {
      // The renderer is the last line: anything the program logged before it is not.
      std::string text(out);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      // With "note\nllvmpipe\n" the loop above leaves "note\nllvmpipe", the last line break is at
      // 4 and the line taken is "llvmpipe".
      const std::size_t start = text.find_last_of('\n');
      std::string line = start == std::string::npos ? text : text.substr(start + 1);
      if (!line.empty()) renderer = std::move(line);
    }
    if (error) {
      log::warn(log_target, std::string("the GL renderer could not be read: ") + error->message);
      g_error_free(error);
    }
    g_free(out);
    answer(*probe, std::move(renderer));
  } catch (...) {
    // Exceptions stop here, as the caller is GLib's C code, which cannot unwind them.
    log::error(log_target, "the rendering decision failed");
  }
}

}  // namespace

int print_gl_renderer() {
  const RendererReading renderer = read_gl_renderer();
  // The non-zero status tells on_probe_finished to leave the reading empty.
  if (!renderer) return 1;
  std::printf("%s\n", renderer->c_str());
  return 0;
}

RenderingStart rendering_at_start() {
  const auto forced = override_value();
  if (forced && !rendering_override(*forced)) {
    log::warn(log_target, std::string(override_variable) + "=" + std::string(*forced) +
                              " is neither software nor hardware: decided from the machine");
  }
  // With no device list, renderer_needed is false only for a valid override. The answer is then
  // known and EGL is not asked at all.
  if (!renderer_needed(forced, std::nullopt)) return {choose_rendering(forced, std::nullopt, std::nullopt), {}};
  RenderingStart start{std::nullopt, list_egl_devices()};
  start.choice = choose_rendering(forced, start.devices, std::nullopt);
  return start;
}

void probe_rendering(EglDeviceList devices, std::function<void(RenderingChoice)> done) {
  auto probe = std::make_unique<Probe>(Probe{std::move(done), std::move(devices)});
  GError* error = nullptr;
  // The link names the running executable itself, whatever path or name it was started by, so the
  // child knows the flag.
  char* self = g_file_read_link("/proc/self/exe", &error);
  GSubprocess* child = nullptr;
  if (self) {
    const char* argv[] = {self, gl_renderer_flag, nullptr};
    const auto flags =
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE);
    child = g_subprocess_newv(argv, flags, &error);
    g_free(self);
  }
  if (!child) {
    log::warn(log_target, std::string("the GL renderer could not be read: ") + (error ? error->message : "no child"));
    if (error) g_error_free(error);
    // With no child to wait for, `done` runs here, before probe_rendering returns; a caller must
    // be ready for that.
    answer(*probe, std::nullopt);
    return;
  }
  // From here on_probe_finished owns the Probe. The pending operation holds its own reference to
  // the child, so ours can be dropped at once.
  g_subprocess_communicate_utf8_async(child, nullptr, nullptr, on_probe_finished, probe.release());
  g_object_unref(child);
}

void use_light_path(WebKitWebView* view) {
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const char* allow[] = {"orvalin://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(light_class_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  // The script acts on documents loaded from now on, at their start, so the class is there before
  // the first paint.
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
  // A page already shown (the answer came late) takes the class now.
  if (webkit_web_view_get_uri(view)) {
    // Adding a class that is already present changes nothing, so a page reached by both scripts is
    // no problem.
    webkit_web_view_evaluate_javascript(view, light_class_script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void log_rendering(const RenderingChoice& choice) {
  if (choice.rendering == Rendering::software) {
    log::info(log_target, "software rendering (" + choice.why + "): no compositing, the light page");
  } else {
    log::info(log_target, "hardware rendering (" + choice.why + "): composited, the full look");
  }
}

}  // namespace orvalin
