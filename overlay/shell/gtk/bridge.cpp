// The page bridge. Two user scripts, top frame only and only on the application's own pages:
// one in the page's world defines window.__QLM_SHELL__ and hands its messages to the document as
// events; one in a separate world, the only world with the message handler, relays them. A
// cross-origin frame thus reaches neither, and the native side also refuses messages while the
// view shows anything but an application page.
#include <glib.h>

#include <charconv>
#include <string>
#include <string_view>

#include "base/bounded_json.h"
#include "shell/gtk/gtk_internal.h"
#include "base/text.h"
#include "base/url.h"

namespace qlm::shell::gtk {

using json = nlohmann::ordered_json;

namespace {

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
      repaint: function () { return windowOp("repaint"); }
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

// What one message from a page may be. nlohmann's parser reads a message, and destroys it, with
// explicit stacks, but copying the arguments on to a command and writing a value back out recurse
// once per level: the depth cap keeps those calls on the stack, the size cap bounds the memory.
constexpr base::JsonBounds kMessageBounds{.max_bytes = 1 << 20, .max_depth = 64};

// The id of a message that starts {"id":<digits>, as the page script writes every call.
std::optional<std::uint64_t> leading_id(std::string_view text) {
  constexpr std::string_view kStart = "{\"id\":";
  if (text.substr(0, kStart.size()) != kStart) return std::nullopt;
  text.remove_prefix(kStart.size());
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end == text.data() || end == text.data() + text.size() || (*end != ',' && *end != '}')) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

void install_bridge(GtkBackend& backend, WebKitUserContentManager* content, const std::string& label) {
  const std::string& origin = backend.page_origin();
  std::string allowed = json::array({origin}).dump();
  std::string pattern = origin + "/*";
  const char* allow_list[] = {pattern.c_str(), nullptr};

  std::string page = base::replace_all(base::replace_all(kPageWorldScript, "__ALLOWED__", allowed), "__LABEL__",
                                 json(label).dump());
  WebKitUserScript* page_script =
      webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, page_script);
  webkit_user_script_unref(page_script);

  std::string relay = base::replace_all(base::replace_all(kRelayWorldScript, "__ALLOWED__", allowed), "__HANDLER__",
                                  kBridgeHandler);
  WebKitUserScript* relay_script = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, relay_script);
  webkit_user_script_unref(relay_script);

  webkit_user_content_manager_register_script_message_handler_in_world(content, kBridgeHandler, kBridgeWorld);
}

void GtkWebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  self->handle_message(text);
  g_free(text);
}

std::shared_ptr<Responder> GtkWebWindow::responder_for(std::uint64_t id) {
  std::weak_ptr<GtkWebWindow> weak = weak_from_this();
  GtkBackend* backend = &backend_;
  auto send = [weak, backend, id](const base::Result<json>& result) {
    json reply = {{"kind", "reply"}, {"id", id}, {"ok", result.ok()}};
    if (result.ok()) {
      reply["value"] = result.value();
    } else {
      reply["error"] = result.error().message;
    }
    std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
    auto deliver = [weak, text]() -> base::Result<bool> {
      if (auto window = weak.lock()) window->post_to_page(text);
      return true;
    };
    if (backend->on_main_thread()) {
      (void)deliver();
    } else {
      // Fire and forget: a reply never waits for the main loop.
      struct Job {
        std::function<base::Result<bool>()> f;
      };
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

void GtkWebWindow::handle_message(const std::string& text) {
  if (!view_) return;
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !backend_.is_app_page(uri)) {
    g_debug("refused a bridge message from %s", uri ? base::mask_token(uri).c_str() : "(none)");
    return;
  }
  auto read = base::read_bounded_json<json>(text, kMessageBounds);
  if (!read) {
    using Reason = base::JsonRefusal::Reason;
    const Reason reason = read.refusal.reason;
    if (reason != Reason::kTooLarge && reason != Reason::kTooDeep) return;
    const std::string refused =
        reason == Reason::kTooLarge
            ? "bridge message larger than " + std::to_string(kMessageBounds.max_bytes) + " bytes"
            : "bridge message nested deeper than " + std::to_string(kMessageBounds.max_depth) + " levels";
    g_debug("refused a bridge message of window %s: %s", label_.c_str(), refused.c_str());
    if (auto id = leading_id(text)) responder_for(*id)->reply(base::Error{refused});
    return;
  }
  json& message = *read.value;
  if (!message.is_object()) return;
  std::string kind = message.value("kind", "");
  if (kind == "ready") {
    g_debug("page script ran: window %s at %" G_GINT64_FORMAT " us (real time)", label_.c_str(),
            g_get_real_time());
    return;
  }
  if (!message.contains("id") || !message["id"].is_number_unsigned()) return;
  auto responder = responder_for(message["id"].get<std::uint64_t>());
  json args = message.contains("args") ? message["args"] : json::object();

  if (kind == "invoke") {
    std::string name = message.value("cmd", "");
    if (!backend_.permitted(label_, "app:commands")) {
      responder->reply(base::Error{"command " + name + " not allowed on window " + label_});
      return;
    }
    const auto& handler = backend_.app().config().command_handler;
    CommandCall call{name, args, shared_from_this(), backend_.app_ptr(), responder};
    bool handled = handler ? handler(std::move(call)) : false;
    if (!handled) responder->reply(base::Error{"Command " + name + " not found"});
    return;
  }
  if (kind == "window") {
    std::string op = message.value("op", "");
    if (!backend_.permitted(label_, "window:" + op)) {
      responder->reply(base::Error{"window." + op + " not allowed on window " + label_});
      return;
    }
    if (op == "start_dragging") {
      auto r = start_dragging();
      responder->reply(r ? base::Result<json>(json(nullptr)) : base::Result<json>(r.error()));
    } else if (op == "start_resize_dragging") {
      start_resize_dragging([responder](base::Result<void> r) {
        responder->reply(r ? base::Result<json>(json(nullptr)) : base::Result<json>(r.error()));
      });
    } else if (op == "scale_factor") {
      auto r = scale_factor();
      responder->reply(r ? base::Result<json>(json(r.value())) : base::Result<json>(r.error()));
    } else if (op == "inner_size") {
      auto r = inner_size();
      responder->reply(r ? base::Result<json>(json{{"width", r->width}, {"height", r->height}})
                         : base::Result<json>(r.error()));
    } else if (op == "set_size") {
      if (!args.is_object() || !args.value("width", json()).is_number() ||
          !args.value("height", json()).is_number()) {
        responder->reply(base::Error{"set_size needs a width and a height"});
        return;
      }
      auto r = fit_size(LogicalSize{args["width"].get<double>(), args["height"].get<double>()});
      responder->reply(r ? base::Result<json>(json(nullptr)) : base::Result<json>(r.error()));
    } else if (op == "repaint") {
      g_debug("window %s: the page asks for a fresh paint", label_.c_str());
      page_asked_fresh_paint();
      responder->reply(json(nullptr));
    } else {
      responder->reply(base::Error{"unknown window operation " + op});
    }
  }
}

}  // namespace qlm::shell::gtk
