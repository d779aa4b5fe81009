/*
 * Shows a file chooser on the GTK thread and makes the calling task's thread wait for the choice.
 * run_dialog queues a heap-allocated Request, open_dialog builds the dialog from it, and
 * on_response fulfils its promise, which wakes the waiting thread. The Request has one owner at a
 * time: it passes from run_dialog through the idle source to open_dialog, then to the response
 * handler, which deletes it. A choice without a value means cancelled.
 */
#include "shell/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "core/dispatch/dialog_answers.hpp"
#include "core/log.hpp"
#ifdef ORVALIN_TEST_HOOKS
#include "shell/test_hooks.hpp"
#endif

namespace orvalin {
namespace {

constexpr const char* log_target = "app_lib::shell::dialogs";

using Choice = std::optional<std::vector<ChosenPath>>;

struct Request {
  GtkFileChooserAction action;
  std::optional<FileFilter> filter;
  bool multiple;
  std::promise<Choice> answer;
};

// An item without a local path stays in the list as an error, so the caller can tell it from a
// cancelled dialog.
ChosenPath chosen(GFile* file) {
  if (char* path = g_file_get_path(file)) {
    std::filesystem::path p(path);
    g_free(path);
    return p;
  }
  char* uri = g_file_get_uri(file);
  std::string text = std::string("the chosen item is not a local file: ") + (uri ? uri : "");
  g_free(uri);
  return unexpected(std::move(text));
}

// Any response but accept leaves the choice without a value, which means cancelled. The last unref
// drops the reference held since gtk_file_chooser_native_new.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  try {
    Choice choice;
    if (response == GTK_RESPONSE_ACCEPT) {
      std::vector<ChosenPath> items;
      GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
      for (GSList* f = files; f; f = f->next) items.push_back(chosen(G_FILE(f->data)));
      g_slist_free_full(files, g_object_unref);
      choice = std::move(items);
    }
    request->answer.set_value(std::move(choice));
  } catch (...) {
    // Nothing may escape into GLib. The waiting task gets a broken promise when the request
    // goes, and its command is answered with that error.
  }
  g_object_unref(dialog);
}

gboolean open_dialog(gpointer data) {
  auto* request = static_cast<Request*>(data);
  try {
    GtkWindow* parent = nullptr;
    GList* windows = gtk_window_list_toplevels();
    // The first visible toplevel becomes the parent; with none the dialog opens without one.
    for (GList* w = windows; w && !parent; w = w->next) {
      if (gtk_widget_get_visible(GTK_WIDGET(w->data))) parent = GTK_WINDOW(w->data);
    }
    g_list_free(windows);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, parent, request->action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), request->multiple);
    if (request->filter) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request->filter->name.c_str());
      for (const auto& ext : request->filter->extensions) {
        gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the filter
    }
    // The handler deletes the request, so it must not be touched here after the dialog is shown.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  } catch (...) {
    // An exception from building the filter comes before the signal is connected, so the request
    // is still ours to answer and delete.
    request->answer.set_value(std::nullopt);
    delete request;
  }
  return G_SOURCE_REMOVE;
}

Choice run_dialog(GtkFileChooserAction action, std::optional<FileFilter> filter, bool multiple) {
#ifdef ORVALIN_TEST_HOOKS
  if (auto queued = take_test_dialog_answer()) return std::move(queued->choice);
#endif
  if (g_main_context_is_owner(g_main_context_default())) {
    // Waiting here would stop the very loop that shows the dialog.
    log::error(log_target, "a file dialog was asked for on the event-loop thread; treated as cancelled");
    return std::nullopt;
  }
  auto* request = new Request{action, std::move(filter), multiple, {}};
  // Taken before queueing: the GTK thread may answer and delete the request before g_idle_add_full
  // returns.
  std::future<Choice> answer = request->answer.get_future();
  g_idle_add_full(G_PRIORITY_DEFAULT, open_dialog, request, nullptr);
  return answer.get();
}

}  // namespace

std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    // Digits and bytes outside ASCII have no case here and go in as they are.
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

std::optional<ChosenPath> GtkDialogs::pick_folder() {
  return first_of(run_dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::nullopt, false));
}

std::optional<ChosenPath> GtkDialogs::pick_file(const FileFilter& filter) {
  return first_of(run_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, filter, false));
}

std::optional<std::vector<ChosenPath>> GtkDialogs::pick_files(const FileFilter& filter) {
  Choice choice = run_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, filter, true);
  // An empty selection counts as cancelled, so a returned list has at least one item.
  if (choice && choice->empty()) return std::nullopt;
  return choice;
}

}  // namespace orvalin
