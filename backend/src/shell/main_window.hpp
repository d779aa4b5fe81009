#pragma once
// The window "main" and its web view, built from the configuration.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_config.hpp"
#include "shell/page_bridge.hpp"
#include "shell/rendering_choice.hpp"
#include "shell/shell_hooks.hpp"

namespace orvalin {

struct MainWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Creates the window, shows it with the focus and starts loading the page. With `automation`
// the web context accepts a WebDriver session and hands it this view. With software rendering
// the page takes its light path from the first paint.
MainWindow create_main_window(const AppConfiguration& config, const ShellHooks& hooks, PageBridge& bridge,
                              bool automation, Rendering rendering);

}  // namespace orvalin
