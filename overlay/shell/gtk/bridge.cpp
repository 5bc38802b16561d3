// The page bridge's WebKit side; what a message means and how it is answered is
// bridge_protocol's. Two user scripts, top frame only and only on the application's own pages:
// one in the page's world defines window.__QLM_SHELL__ and hands its messages to the document as
// events; one in a separate world, the only world with the message handler, relays them. A
// cross-origin frame thus reaches neither, and the native side also refuses messages while the
// view shows anything but an application page.
#include <glib.h>

#include <string>
#include <string_view>

#include "shell/gtk/gtk_internal.h"
#include "base/text.h"
#include "base/url.h"

namespace qlm::shell::gtk {

using json = nlohmann::ordered_json;

namespace {

// Runs in the page's own world at document start; `__ALLOWED__` and `__LABEL__` are replaced by
// JSON literals before injection. It does nothing in a subframe or on an origin outside the list.
// Each outgoing message goes out as the string detail of a `__qlm_bridge_out` event on the
// document, which only the relay script forwards. Replies come back through `__qlm_bridge_in` and
// settle the promise waiting under their id. An event's handlers all run, and one that throws is
// rethrown on a timer so the rest still run.
constexpr const char* kPageWorldScript = R"JS((function () {
  "use strict";
  if (window.top !== window) return;
  var allowed = __ALLOWED__;
  if (allowed.indexOf(location.protocol + "//" + location.host) < 0) return;
  var label = __LABEL__;
  var stringify = JSON.stringify;
  var send = function (message) {
    document.dispatchEvent(new CustomEvent("__qlm_bridge_out", { detail: stringify(message) }));
  };
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  var nextListener = 1;
  var call = function (fields) {
    return new Promise(function (resolve, reject) {
      // The id first: the shell answers a message it refuses to read by the id it starts with.
      var message = { id: nextId++ };
      for (var key in fields) message[key] = fields[key];
      send(message);
      pending.set(message.id, { resolve: resolve, reject: reject });
    });
  };
  Object.defineProperty(window, "__qlm_bridge_in", {
    value: function (message) {
      if (message.kind === "reply") {
        var waiter = pending.get(message.id);
        if (!waiter) return;
        pending.delete(message.id);
        if (message.ok) waiter.resolve(message.value);
        else waiter.reject(message.error);
      } else if (message.kind === "event") {
        var handlers = listeners.get(message.event);
        if (!handlers) return;
        Array.from(handlers.values()).forEach(function (handler) {
          try { handler(message.payload); } catch (e) { setTimeout(function () { throw e; }); }
        });
      }
    }
  });
  var windowOp = function (op, args) { return call({ kind: "window", op: op, args: args || {} }); };
  var bridge = {
    invoke: function (cmd, args) {
      return call({ kind: "invoke", cmd: String(cmd), args: args === undefined ? {} : args });
    },
    listen: function (event, handler) {
      var id = nextListener++;
      var handlers = listeners.get(event);
      if (!handlers) listeners.set(event, (handlers = new Map()));
      handlers.set(id, handler);
      return Promise.resolve(function () { handlers.delete(id); });
    },
    window: Object.freeze({
      label: label,
      startDragging: function () { return windowOp("start_dragging"); },
      startResizeDragging: function (direction) {
        return windowOp("start_resize_dragging", { direction: direction });
      },
      scaleFactor: function () { return windowOp("scale_factor"); },
      innerSize: function () { return windowOp("inner_size"); },
      setSize: function (size) {
        return windowOp("set_size", { width: size.width, height: size.height });
      },
      repaint: function () { return windowOp("repaint"); },
      setInputRegion: function (rects) { return windowOp("set_input_region", { rects: rects }); }
    }),
    convertFileSrc: function (path, protocol) {
      var encoded = String(path).split("/").map(encodeURIComponent).join("/");
      return (protocol || "asset") + "://localhost" + (encoded.charAt(0) === "/" ? "" : "/") + encoded;
    },
    remoteImageSrc: function (url) {
      return "remote-image://localhost/" + encodeURIComponent(String(url));
    }
  };
  Object.defineProperty(window, "__QLM_SHELL__", { value: Object.freeze(bridge) });
  document.addEventListener("DOMContentLoaded", function () { send({ kind: "ready" }); });
})();)JS";

// Runs in the separate world, the only one where the message handler is registered, with
// `__HANDLER__` replaced by the handler's name. It repeats the top-frame and origin checks and
// forwards only string details, so an event whose detail another script set to an object is
// dropped.
constexpr const char* kRelayWorldScript = R"JS((function () {
  "use strict";
  if (window.top !== window) return;
  var allowed = __ALLOWED__;
  if (allowed.indexOf(location.protocol + "//" + location.host) < 0) return;
  var handler = window.webkit.messageHandlers.__HANDLER__;
  document.addEventListener("__qlm_bridge_out", function (event) {
    if (typeof event.detail === "string") handler.postMessage(event.detail);
  });
})();)JS";

}  // namespace

void install_bridge(GtkBackend& backend, WebKitUserContentManager* content, const std::string& label) {
  const std::string& origin = backend.page_origin();
  std::string allowed = json::array({origin}).dump();
  std::string pattern = origin + "/*";
  const char* allow_list[] = {pattern.c_str(), nullptr};

  // The label is dumped as JSON so it lands in the script as a quoted, escaped string literal, not
  // as code.
  std::string page = base::replace_all(base::replace_all(kPageWorldScript, "__ALLOWED__", allowed), "__LABEL__",
                                 json(label).dump());
  WebKitUserScript* page_script =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, page_script);
  // The content manager took its own reference when the script was added, so this one is dropped.
  webkit_user_script_unref(page_script);

  std::string relay = base::replace_all(base::replace_all(kRelayWorldScript, "__ALLOWED__", allowed), "__HANDLER__",
                                  kBridgeHandler);
  WebKitUserScript* relay_script = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, relay_script);
  webkit_user_script_unref(relay_script);

  // Registering the handler in the bridge world only leaves the page world's
  // `window.webkit.messageHandlers` without it, so page code must go through the event relay.
  webkit_user_content_manager_register_script_message_handler_in_world(content, kBridgeHandler, kBridgeWorld);
}

// Anything but a string is ignored. The text from `jsc_value_to_string` is newly allocated and
// freed once it has been handled.
void GtkWebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  self->handle_message(text);
  g_free(text);
}

// The reply text is built from the id and the result by `page_reply`. The window is held weakly,
// so a reply arriving after it is gone is dropped. The backend is held by raw pointer, so it must
// outlive every responder.
std::shared_ptr<Responder> GtkWebWindow::responder_for(std::uint64_t id) {
  std::weak_ptr<GtkWebWindow> weak = weak_from_this();
  GtkBackend* backend = &backend_;
  auto send = [weak, backend, id](const base::Result<json>& result) {
    std::string text = page_reply(id, result);
    auto deliver = [weak, text]() -> base::Result<bool> {
      if (auto window = weak.lock()) window->post_to_page(text);
      return true;
    };
    // On the main thread the reply is posted at once; from any other thread it is queued on the
    // default main context.
    if (backend->on_main_thread()) {
      (void)deliver();
    } else {
      // Fire and forget: a reply never waits for the main loop.
      struct Job {
        std::function<base::Result<bool>()> f;
      };
      // GLib owns the heap `Job`: the callback runs once, returns `G_SOURCE_REMOVE`, and the
      // destroy notify then deletes it.
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer d) -> gboolean {
            (void)static_cast<Job*>(d)->f();
            return G_SOURCE_REMOVE;
          },
          new Job{deliver}, [](gpointer d) { delete static_cast<Job*>(d); });
    }
  };
  return std::make_shared<Responder>(send);
}

// Messages are dropped once the view is gone. The view's current address, or an empty one when it
// has none, lets `answer_page_message` refuse a page that is not the application's. Replies travel
// through the responders, so here each outcome is at most logged.
void GtkWebWindow::handle_message(const std::string& text) {
  if (!view_) return;
  const char* uri = webkit_web_view_get_uri(view_);
  const PageAnswer answer = answer_page_message(PageMessage{
      .text = text,
      .page_address = uri ? uri : "",
      .app_origin = backend_.app_origin(),
      .window = shared_from_this(),
      .app = backend_.app_ptr(),
      .responder_for = [this](std::uint64_t id) { return responder_for(id); },
  });
  switch (answer.outcome) {
    case PageOutcome::kForeignPage:
      // The address is masked before it reaches the log.
      g_debug("refused a bridge message from %s", uri ? base::mask_token(uri).c_str() : "(none)");
      break;
    case PageOutcome::kRefused:
      g_debug("refused a bridge message of window %s: %s", label_.c_str(), answer.refusal.c_str());
      break;
    // `g_get_real_time` is in microseconds.
    case PageOutcome::kReady:
      g_debug("page script ran: window %s at %" G_GINT64_FORMAT " us (real time)", label_.c_str(),
              g_get_real_time());
      break;
    case PageOutcome::kAnswered:
    case PageOutcome::kIgnored:
      break;
  }
}

}  // namespace qlm::shell::gtk
