// A GTK window with one web view that loads a one-line page from a custom scheme. The page
// reports itself on the console, which goes to standard output, as the real page does. Given a
// JSON file, the page also holds its records in a plain array, the floor of a loaded library.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string page_text;

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* body = g_memory_input_stream_new_from_data(page_text.data(), static_cast<gssize>(page_text.size()), nullptr);
  webkit_uri_scheme_request_finish(request, body, static_cast<gint64>(page_text.size()), "text/html");
  g_object_unref(body);
}

std::string make_page(const char* records_path) {
  if (!records_path) return "<!DOCTYPE html><title>floor</title><script>console.info('floor: pagina pronta')</script>";
  std::ifstream in(records_path, std::ios::binary);
  std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Parsed from text, as the real page gets its library from a command's JSON reply; "</" may
  // not end the data element early, and "<\/" is the same JSON.
  std::string data;
  for (std::size_t i = 0; i < json.size(); ++i) {
    data += json[i];
    if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') data += '\\';
  }
  return "<!DOCTYPE html><title>floor</title><script type=\"application/json\" id=\"d\">" + data +
         "</script><script>window.records = JSON.parse(document.getElementById('d').textContent);"
         " document.getElementById('d').remove(); console.info('floor: pagina pronta')</script>";
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  page_text = make_page(argc > 1 ? argv[1] : nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
