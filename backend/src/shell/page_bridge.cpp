#include "shell/page_bridge.hpp"

#include <memory>
#include <mutex>
#include <set>

#include "core/dispatch/arguments.hpp"
#include "core/log.hpp"
#include "model/json/json.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/embedded_collection.hpp"
#include "shell/gtk_main_thread.hpp"
#ifdef ORVALIN_TEST_HOOKS
#include "shell/test_hooks.hpp"
#endif

namespace orvalin {

extern const EmbeddedCollection embedded_shell_scripts;

namespace {

constexpr const char* handler_name = "orvalin";
constexpr const char* log_target = "app_lib::shell::bridge";

// Where the bridge is about to touch WebKit; test builds watch which thread that is.
void touching_webkit([[maybe_unused]] const char* what) {
#ifdef ORVALIN_TEST_HOOKS
  note_webkit_call(what);
#endif
}

bool on_page(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && is_page_origin(uri);
}

}  // namespace

// Read and written on the GTK thread only.
struct PageBridge::Target {
  WebKitWebView* view = nullptr;
  RepeatedQueue queue;
  std::uint64_t queue_deliveries = 0;
  AnswerParts parts;
  // The one member any thread touches (it has its own lock).
  LatestPayload latest_queue;
};

// The sequence numbers of the calls not yet answered.
struct PageBridge::InFlight {
  mutable std::mutex mutex;
  std::uint64_t taken = 0;
  std::set<std::uint64_t> open;
};

namespace {

// The reply handle of one call. WebKit's objects are touched, and let go, on the GTK thread only,
// whichever thread answers or drops the call.
//
// The answer's envelope travels as the reply's message text, which the host shim reads back: a
// JavaScript value built in this process for the reply (in the message's context or in one of
// our own) has corrupted WebKit's heap under large answers and under calls held open for long.
class ReplyChannel {
 public:
  explicit ReplyChannel(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ~ReplyChannel() {
    WebKitScriptMessageReply* reply = reply_;
    try {
      // Once the loop has ended the reference is left alone: the process is ending.
      run_on_gtk_thread([reply] {
        touching_webkit("release of a reply");
        webkit_script_message_reply_unref(reply);
      });
    } catch (...) {
      // Out of memory: the reference leaks rather than being dropped on a wrong thread.
    }
  }

  // The Responder calls this at most once. A long array answer is cut into parts here, on the
  // answering thread; the first goes as the reply and the target keeps the rest for the shim.
  static Responder::Sink sink(std::shared_ptr<ReplyChannel> channel, std::shared_ptr<PageBridge::Target> target) {
    return [channel = std::move(channel), target = std::move(target)](Answer answer) {
      auto parts = answer.ok ? array_parts(answer.text, answer_part_bytes) : std::nullopt;
      if (parts) {
        answer.text = {};
        run_on_gtk_thread([channel, target, parts = std::move(*parts)]() mutable {
          channel->send(target->parts.first(std::move(parts)));
        });
        return;
      }
      std::string envelope = answer.ok ? ok_envelope(answer.text) : err_envelope(answer.text);
      // After the loop has ended the answer is dropped: the page has gone with the window.
      run_on_gtk_thread([channel, envelope = std::move(envelope)] { channel->send(envelope); });
    };
  }

  // GTK thread only.
  void send(const std::string& envelope) {
    touching_webkit("reply");
    webkit_script_message_reply_return_error_message(reply_, envelope.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
};

class PageEventSink final : public EventSink {
 public:
  explicit PageEventSink(std::shared_ptr<PageBridge::Target> target) : target_(std::move(target)) {}

  void emit(std::string_view event, std::string payload_json) noexcept override {
    try {
      // Only the newest queue waits for the page; the delivery under way takes it when it ends.
      if (event == queue_changed_event) {
        if (!target_->latest_queue.put(std::move(payload_json))) return;
        try {
          gtk_thread_.post([target = target_] { deliver_latest_queue(target); });
        } catch (...) {
          target_->latest_queue.drop();
          throw;
        }
        return;
      }
      // Always queued, also from the GTK thread, so events keep their order; dropped once the
      // loop has ended.
      gtk_thread_.post([target = target_, name = std::string(event), payload = std::move(payload_json)]() mutable {
        deliver(target, name, std::move(payload));
      });
    } catch (...) {
      // Out of memory: the event is dropped.
    }
  }

 private:
  // What a queue delivery's answer needs: the latest-queue delivery it ends, and the shortened
  // payload, for sending it whole when the page no longer holds the queue.
  struct QueueDelivery {
    std::shared_ptr<PageBridge::Target> target;
    bool latest;
    std::string rest;
    std::uint64_t number;
  };

  static void deliver_latest_queue(const std::shared_ptr<PageBridge::Target>& target) {
    while (auto payload = target->latest_queue.take()) {
      // Delivered: its answer takes the next one.
      if (deliver(target, std::string(queue_changed_event), std::move(*payload), true)) return;
      if (!target->latest_queue.finished()) return;
    }
  }

  // True when the page was called; `latest` marks the latest-queue delivery under way.
  static bool deliver(const std::shared_ptr<PageBridge::Target>& target, const std::string& event,
                      std::string payload, bool latest = false) {
    touching_webkit("event");
    if (!on_page(target->view)) return false;
    if (!latest) {
      // A queue that waits goes ahead of what happened after it.
      if (auto ahead = target->latest_queue.take_ahead()) {
        call(target, std::string(queue_changed_event), target->queue.delivery(queue_changed_event, std::move(*ahead)), false);
      }
    }
    EventDelivery d = target->queue.delivery(event, std::move(payload));
    return call(target, event, std::move(d), latest);
  }

  static bool call(const std::shared_ptr<PageBridge::Target>& target, const std::string& event, EventDelivery d,
                   bool latest) {
    const bool queue = event == queue_changed_event;
    GVariant* args = event_arguments(event, d.payload, d.kept);
    if (!args) {
      if (queue) target->queue.forget();
      return false;
    }
    // The parts go first, each a call of its own; the page keeps them for the payload.
    for (const std::string& part : d.parts) {
      if (GVariant* part_args = event_arguments(event, part, event_part_kept)) {
        webkit_web_view_call_async_javascript_function(
            target->view, event_delivery_body.data(), static_cast<gssize>(event_delivery_body.size()), part_args,
            nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    }
    QueueDelivery* context = nullptr;
    if (queue) {
      const std::uint64_t number = ++target->queue_deliveries;
      if (latest || !d.kept.empty()) {
        context = new QueueDelivery{target, latest, d.kept.empty() ? std::string() : std::move(d.payload), number};
      }
    }
    webkit_web_view_call_async_javascript_function(
        target->view, event_delivery_body.data(), static_cast<gssize>(event_delivery_body.size()), args, nullptr,
        nullptr, nullptr, answered, context);
    return true;
  }

  static void answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<QueueDelivery> delivery(static_cast<QueueDelivery*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // A failed delivery is dropped: events are fire-and-forget. A shim without the queue (a
    // document new since) answers null: the latest queue delivery goes again, whole.
    const bool lacking = value && jsc_value_is_null(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    if (!delivery) return;
    const auto& target = delivery->target;
    if (lacking && !delivery->rest.empty() && delivery->number == target->queue_deliveries && on_page(target->view)) {
      if (auto whole = target->queue.whole(delivery->rest)) call(target, std::string(queue_changed_event), {std::move(*whole), {}, {}}, false);
    }
    if (delivery->latest && target->latest_queue.finished()) deliver_latest_queue(target);
  }

  GtkMainThread gtk_thread_;
  std::shared_ptr<PageBridge::Target> target_;
};

}  // namespace

GVariant* event_arguments(std::string_view event, std::string_view payload_json, std::string_view kept_name) {
  // A copy, so that an empty name is still a string GVariant can take.
  const std::string kept(kept_name);
  // With an explicit length, g_utf8_validate also refuses embedded NULs.
  if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr) ||
      !g_utf8_validate(kept.data(), static_cast<gssize>(kept.size()), nullptr)) {
    return nullptr;
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "event", g_variant_new_take_string(g_strndup(event.data(), event.size())));
  g_variant_dict_insert_value(&args, "payload",
                              g_variant_new_take_string(g_strndup(payload_json.data(), payload_json.size())));
  g_variant_dict_insert_value(&args, "kept", g_variant_new_string(kept.c_str()));
  return g_variant_dict_end(&args);
}

std::string host_shim_source() {
  const EmbeddedFile* f = embedded_shell_scripts.find("/host_shim.js");
  return f ? decompress(*f).value_or(std::string{}) : std::string{};
}

PageBridge::PageBridge(const ShellHooks& hooks)
    : hooks_(hooks),
      target_(std::make_shared<Target>()),
      sink_(std::make_shared<PageEventSink>(target_)),
      in_flight_(std::make_shared<InFlight>()),
      app_(sink_) {}

std::uint64_t PageBridge::calls_taken() const {
  std::lock_guard lock(in_flight_->mutex);
  return in_flight_->taken;
}

bool PageBridge::answered_since(std::uint64_t mark) const {
  std::lock_guard lock(in_flight_->mutex);
  return in_flight_->open.empty() || *in_flight_->open.rbegin() <= mark;
}

PageBridge::~PageBridge() { detach(); }

void PageBridge::attach(WebKitUserContentManager* manager, WebKitWebView* view) {
  target_->view = view;
  const std::string shim = host_shim_source();
  const char* allow[] = {"orvalin://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-with-reply-received::orvalin", G_CALLBACK(on_message), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
}

void PageBridge::detach() { target_->view = nullptr; }

void PageBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // The new document's shim starts with no queue of its own and asks for no old answer's parts.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto& target = *static_cast<PageBridge*>(self)->target_;
    target.queue.forget();
    target.parts.forget();
  }
}

std::shared_ptr<EventSink> PageBridge::event_sink() const { return sink_; }

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
  auto* bridge = static_cast<PageBridge*>(self);
  // Only our own page reaches the commands.
  if (!on_page(bridge->target_->view)) return FALSE;
  try {
    bridge->handle(value, reply);
  } catch (const std::exception& e) {
    log::error(log_target, std::string("a page call failed in the shell: ") + e.what());
  } catch (...) {
    log::error(log_target, "a page call failed in the shell");
  }
  return TRUE;
}

void PageBridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto channel = std::make_shared<ReplyChannel>(reply);
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    g_free(raw);
  }
  if (auto ticket = parse_part_request(text)) {
    auto next = target_->parts.next(*ticket);
    channel->send(next ? *next : err_envelope("shell error: no such answer part"));
    return;
  }
  auto call = parse_call_message(text);
  if (!call) {
    Responder("", ReplyChannel::sink(channel, target_)).err(call.error());
    return;
  }
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(in_flight_->mutex);
    seq = ++in_flight_->taken;
    in_flight_->open.insert(seq);
  }
  const Responder::Sink answer = [reply = ReplyChannel::sink(channel, target_), in_flight = in_flight_, seq](Answer a) {
    {
      std::lock_guard lock(in_flight->mutex);
      in_flight->open.erase(seq);
    }
    reply(std::move(a));
  };
#ifdef ORVALIN_TEST_HOOKS
  if (handle_test_call(*call, sink_, answer)) return;
#endif
  const std::string name = call->name;
  bool known = false;
  try {
    known = hooks_.dispatch && hooks_.dispatch(app_, call->name, Payload(std::move(call->payload)), answer);
  } catch (const std::exception& e) {
    log::error(log_target, std::string("a page call failed in the shell: ") + e.what());
    known = true;  // the call's responder went with the exception and answered
  }
  if (!known) Responder(name, answer).err(reject::command_not_found(name));
}

}  // namespace orvalin
