#pragma once
// The page's way into the back end: the script-message handler that carries command calls and
// their replies, and the event sink that pushes events into the page. GTK thread only, except
// the sink's emit and the replies, which may come from any thread.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>

#include "core/app_handle.hpp"
#include "core/event_sink.hpp"
#include "shell/shell_hooks.hpp"

namespace orvalin {

class PageBridge {
 public:
  explicit PageBridge(const ShellHooks& hooks);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Registers the handler and the shim on `manager`; `view` is the view they serve.
  void attach(WebKitUserContentManager* manager, WebKitWebView* view);
  // Called when the view goes away: later events are dropped.
  void detach();

  std::shared_ptr<EventSink> event_sink() const;

  // The number of calls taken so far, as a mark; and whether every call taken after `mark` has
  // been answered (any thread may answer). The window's close waits on these for a moment, so
  // that what the page sends as it unloads (its sign-off) leaves before the process ends.
  std::uint64_t calls_taken() const;
  bool answered_since(std::uint64_t mark) const;
  const AppHandle& app() const { return app_; }

  struct Target;
  struct InFlight;

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);

  const ShellHooks& hooks_;
  std::shared_ptr<Target> target_;
  std::shared_ptr<EventSink> sink_;
  std::shared_ptr<InFlight> in_flight_;
  AppHandle app_;
};

// The shim's source, as injected into the page.
std::string host_shim_source();

// The arguments of one event delivery, {event, payload, kept} as strings (a floating GVariant),
// or null when one is not valid UTF-8 (GVariant strings must be): such an event is dropped.
GVariant* event_arguments(std::string_view event, std::string_view payload_json, std::string_view kept = {});

}  // namespace orvalin
