#include "shell/main_window.hpp"

#ifdef ORVALIN_TEST_HOOKS
#include "core/test_hooks_switch.hpp"
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/data_file.hpp"
#include "core/log.hpp"
#include "shell/asset_collection.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/rendering_mode.hpp"
#include "shell/uri_schemes.hpp"

namespace orvalin {
namespace {

constexpr const char* log_target = "app_lib::shell::window";

// Navigation never leaves our page: no other origin, no new windows, no dropped files.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && is_page_origin(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The page has a zoom preference of its own; the view's zoom stays at 1.
void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

// Destroying the window does not run the page's unload handlers, and the process ends right
// after: closing therefore asks the view to close first (the handlers run, the page's sign-off is
// sent) and ends once the calls made since then are answered, or about a second after the
// handlers have run (a web process that never finishes them is given three seconds in all).
struct Closing {
  GtkWidget* window;
  WebKitWebView* view;
  PageBridge* bridge;
  bool started = false;
  bool view_closed = false;
  bool destroyed = false;
  std::uint64_t mark = 0;
  gint64 deadline_us = 0;
};

constexpr gint64 kCloseWaitUs = 1'000'000;
constexpr gint64 kCloseHandlersUs = 3'000'000;
constexpr guint kCloseCheckMs = 20;

void finish_close(Closing& c) {
  if (c.destroyed) return;
  c.destroyed = true;
  gtk_widget_destroy(c.window);
}

gboolean check_close(gpointer data) {
  auto& c = *static_cast<Closing*>(data);
  if (c.destroyed) return G_SOURCE_REMOVE;
  const bool answered = c.view_closed && c.bridge->answered_since(c.mark);
  if (answered || g_get_monotonic_time() >= c.deadline_us) {
    finish_close(c);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void begin_close(Closing& c) {
  if (c.started) return;
  c.started = true;
  c.mark = c.bridge->calls_taken();
  c.deadline_us = g_get_monotonic_time() + kCloseHandlersUs;
  g_timeout_add(kCloseCheckMs, check_close, &c);
  webkit_web_view_try_close(c.view);
}

// The window manager's close button.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  begin_close(*static_cast<Closing*>(data));
  return TRUE;
}

// The view is done: after our own request, its handlers have run; a close the page or an
// automation session asks for itself ends the window at once.
void on_close(WebKitWebView*, gpointer data) {
  auto& c = *static_cast<Closing*>(data);
  if (!c.started) {
    finish_close(c);
    return;
  }
  c.view_closed = true;
  c.deadline_us = std::min(c.deadline_us, g_get_monotonic_time() + kCloseWaitUs);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity::product_name.data());
  if (const auto v = parse_semver(identity::version)) {
    webkit_application_info_set_version(info, static_cast<guint64>(v->major), static_cast<guint64>(v->minor),
                                        static_cast<guint64>(v->patch));
  }
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), view);
}

WebKitWebsiteDataManager* persistent_data_manager(const ShellHooks& hooks) {
  auto folder = hooks.data_dirs ? web_view_dir(*hooks.data_dirs)
                                : AppResult<std::filesystem::path>(unexpected(AppError::shell("unknown path")));
  if (!folder) {
    log::error(log_target, "no local data folder for the web view's storage: " + folder.error().display());
    return webkit_website_data_manager_new(nullptr);
  }
  // WebKit makes its folders under the umask: made here first, the data folder is private from the start.
  if (auto made = create_private_folders(*folder); !made) {
    log::error(log_target, "web view storage folder not made: " + made.error().display());
  }
  const std::string base = folder->string();
  const std::string data = base + "/data";
  const std::string cache = base + "/cache";
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                         nullptr);
}

void set_window_icon(GtkWindow* window) {
  const std::string png = window_icon_png();
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

}  // namespace

MainWindow create_main_window(const AppConfiguration& config, const ShellHooks& hooks, PageBridge& bridge,
                              bool automation, Rendering rendering) {
  WebKitWebsiteDataManager* data = persistent_data_manager(hooks);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_orvalin_scheme(context, hooks.data_dirs);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
#ifdef ORVALIN_TEST_HOOKS
  // Test and benchmark runs read the page's console (its start-up report, its logged failures).
  if (test_hooks_enabled()) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
#endif

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  bridge.attach(webkit_web_view_get_user_content_manager(view), view);
  if (rendering == Rendering::software) use_light_path(view);

  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  }
  // The view holds its own reference to the context.
  g_object_unref(context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.window.width, config.window.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.window.resizable);
  gtk_widget_set_size_request(GTK_WIDGET(view), config.window.min_width, config.window.min_height);
  set_window_icon(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), nullptr);
  // Lives as long as the process: the close may finish after this function's callers are gone.
  auto* closing = new Closing{window, view, &bridge};
  g_signal_connect(view, "close", G_CALLBACK(on_close), closing);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), closing);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer b) {
                     static_cast<PageBridge*>(b)->detach();
                     gtk_main_quit();
                   }),
                   &bridge);

  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, std::string(page_url).c_str());
  return {window, view};
}

}  // namespace orvalin
