/*
 * Opens an address and returns nothing when the launch succeeds, otherwise GIO's error text or a
 * fixed message without one.
 */
#include "shell/services/gio_url_opener.hpp"

#include <gio/gio.h>

namespace orvalin {

std::optional<std::string> GioUrlOpener::open(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error && error->message ? error->message : "impossibile aprire l'indirizzo";
  g_clear_error(&error);
  return text;
}

}  // namespace orvalin
