/*
 * Answers the messages a page posts over the bridge and builds the texts sent back to it.
 * answer_page_message first checks that the page has the app's origin and parses the text within
 * kPageMessageBounds. It then routes "invoke" calls to the app's command handler and "window"
 * calls to window_operation, each only if the window's capabilities permit it. Each call's answer
 * goes through the Responder that message.responder_for gives for the call's id, and the returned
 * PageAnswer tells the caller what happened to the message. page_reply and page_event build the
 * JSON texts delivered to the page.
 */
#include "shell/bridge_protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

namespace qlm::shell {

using json = nlohmann::ordered_json;

namespace {

// The permissions that "core:default" stands for.
constexpr std::string_view kDefaultPermissions[] = {
    "window:scale_factor", "window:inner_size", "window:outer_size", "window:inner_position",
    "window:outer_position", "window:is_visible", "window:title", "window:theme",
    "window:current_monitor", "window:available_monitors", "window:repaint", "event:listen",
    "event:unlisten", "event:emit", "event:emit_to"};

// The id of a message that starts {"id":<digits>, as the page script writes every call: the one
// thing read from a message refused unread.
std::optional<std::uint64_t> leading_id(std::string_view text) {
  // Only the exact prefix is recognised: "{\"id\":7," gives 7, while "{ \"id\":7" or
  // "{\"id\":\"7\"" give none.
  constexpr std::string_view kStart = "{\"id\":";
  if (text.substr(0, kStart.size()) != kStart) return std::nullopt;
  text.remove_prefix(kStart.size());
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The digits must be followed by ',' or '}', so "{\"id\":12x" or an id that overflows gives
  // none.
  if (error != std::errc() || end == text.data() || end == text.data() + text.size() || (*end != ',' && *end != '}')) {
    return std::nullopt;
  }
  return id;
}

// Success becomes JSON null, so the reply still carries a value.
base::Result<json> null_or(const base::Result<void>& result) {
  if (!result) return result.error();
  return json(nullptr);
}

// The rectangles of a set_input_region call: none for "rects": null, else each one's numbers.
base::Result<std::optional<std::vector<LogicalRect>>> input_rects(const json& args) {
  constexpr std::size_t kMostRects = 64;
  const base::Error refused{"set_input_region needs \"rects\": null or a list of at most 64 rectangles"};
  if (!args.is_object() || !args.contains("rects")) return refused;
  const json& list = args["rects"];
  // A null list is passed on as no rectangles at all, which differs from an empty list.
  if (list.is_null()) return std::optional<std::vector<LogicalRect>>();
  if (!list.is_array() || list.size() > kMostRects) return refused;
  std::vector<LogicalRect> rects;
  for (const json& r : list) {
    double v[4];
    const char* keys[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      // A missing key or a non-object entry reads as null and is refused.
      const json& n = r.is_object() ? r.value(keys[i], json()) : json();
      if (!n.is_number() || !std::isfinite(n.get<double>())) return refused;
      v[i] = n.get<double>();
    }
    // Zero and negative positions are allowed; only a negative width or height is refused.
    if (v[2] < 0 || v[3] < 0) return refused;
    rects.push_back({v[0], v[1], v[2], v[3]});
  }
  return std::optional(std::move(rects));
}

void window_operation(PageWindow& window, const std::string& op, const json& args,
                      const std::shared_ptr<Responder>& responder) {
  if (op == "start_dragging") {
    responder->reply(null_or(window.start_dragging()));
  } else if (op == "start_resize_dragging") {
    // The reply comes later, from the callback; the captured shared_ptr keeps the responder alive
    // until then.
    window.start_resize_dragging([responder](base::Result<void> r) { responder->reply(null_or(r)); });
  } else if (op == "scale_factor") {
    auto r = window.scale_factor();
    responder->reply(r ? base::Result<json>(json(r.value())) : base::Result<json>(r.error()));
  } else if (op == "inner_size") {
    auto r = window.inner_size();
    responder->reply(r ? base::Result<json>(json{{"width", r->width}, {"height", r->height}})
                       : base::Result<json>(r.error()));
  } else if (op == "set_size") {
    if (!args.is_object() || !args.value("width", json()).is_number() || !args.value("height", json()).is_number()) {
      responder->reply(base::Error{"set_size needs a width and a height"});
      return;
    }
    responder->reply(null_or(window.fit_size(LogicalSize{args["width"].get<double>(), args["height"].get<double>()})));
  } else if (op == "repaint") {
    window.repaint();
    responder->reply(json(nullptr));
  } else if (op == "set_input_region") {
    auto rects = input_rects(args);
    if (!rects) {
      responder->reply(rects.error());
      return;
    }
    responder->reply(null_or(window.set_input_region(std::move(rects.value()))));
  } else {
    responder->reply(base::Error{"unknown window operation " + op});
  }
}

}  // namespace

std::string page_base(const Context& context) {
  std::string base = context.dev_url ? *context.dev_url : std::string("quillmoor://localhost/");
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

bool is_app_page(const base::Origin& app_origin, std::string_view address) {
  // Only origins are compared, so path and query do not matter; an address with no readable origin
  // is not the app's page.
  auto origin = base::origin_of(address);
  return origin && *origin == app_origin;
}

// A capability counts only when its windows list names the label. A window with just
// "core:default" is permitted "window:inner_size" but not "window:set_size".
bool permitted(std::span<const Capability> capabilities, std::string_view label, std::string_view permission) {
  for (const auto& capability : capabilities) {
    const auto& windows = capability.windows;
    if (std::find(windows.begin(), windows.end(), label) == windows.end()) continue;
    const auto& granted = capability.permissions;
    if (std::find(granted.begin(), granted.end(), permission) != granted.end()) return true;
    bool defaults = std::find(granted.begin(), granted.end(), "core:default") != granted.end();
    if (defaults && std::find(std::begin(kDefaultPermissions), std::end(kDefaultPermissions), permission) !=
                        std::end(kDefaultPermissions)) {
      return true;
    }
  }
  return false;
}

std::string page_reply(std::uint64_t id, const base::Result<json>& result) {
  // A reply reads, for example, {"kind":"reply","id":7,"ok":true,"value":null}; on failure it
  // carries "error" instead of "value".
  json reply = {{"kind", "reply"}, {"id", id}, {"ok", result.ok()}};
  if (result.ok()) {
    reply["value"] = result.value();
  } else {
    reply["error"] = result.error().message;
  }
  // Invalid UTF-8 in a value or message is replaced, so dumping does not throw.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string page_event(std::string_view event, std::string_view payload_json) {
  std::string message = R"({"kind":"event","event":)";
  message += json(std::string(event)).dump(-1, ' ', false, json::error_handler_t::replace);
  message += R"(,"payload":)";
  // payload_json is inserted as it is, so the caller must pass a complete JSON text.
  message += payload_json;
  message += '}';
  return message;
}

PageAnswer answer_page_message(const PageMessage& message) {
  // Foreign pages are turned away before their text is parsed.
  if (message.page_address.empty() || !is_app_page(message.app_origin, message.page_address)) {
    return {PageOutcome::kForeignPage, {}};
  }
  const std::string& label = message.window->label();
  auto read = base::read_bounded_json<json>(message.text, kPageMessageBounds);
  if (!read) {
    using Reason = base::JsonRefusal::Reason;
    const Reason reason = read.refusal.reason;
    // Only size and depth refusals are answered; other malformed text is dropped silently.
    if (reason != Reason::kTooLarge && reason != Reason::kTooDeep) return {PageOutcome::kIgnored, {}};
    std::string refused =
        reason == Reason::kTooLarge
            ? "bridge message larger than " + std::to_string(kPageMessageBounds.max_bytes) + " bytes"
            : "bridge message nested deeper than " + std::to_string(kPageMessageBounds.max_depth) + " levels";
    // The text was refused unread, so the id comes from its prefix alone; without one, no reply is
    // sent.
    if (auto id = leading_id(message.text)) message.responder_for(*id)->reply(base::Error{refused});
    return {PageOutcome::kRefused, std::move(refused)};
  }
  json& call = *read.value;
  if (!call.is_object()) return {PageOutcome::kIgnored, {}};
  const json kind = call.value("kind", json());
  // The ready notice carries no id and needs no reply.
  if (kind == "ready") return {PageOutcome::kReady, {}};
  // A missing, negative or non-numeric id leaves no one to answer.
  if (!call.contains("id") || !call["id"].is_number_unsigned()) return {PageOutcome::kIgnored, {}};
  auto responder = message.responder_for(call["id"].get<std::uint64_t>());
  // A call of a kind no one reads gets the answer of a responder dropped without a reply.
  if (kind != "invoke" && kind != "window") return {PageOutcome::kAnswered, {}};
  // Without "args", handlers and operations receive an empty object.
  json args = call.contains("args") ? std::move(call["args"]) : json::object();
  const std::span<const Capability> capabilities = message.app->context().capabilities;

  if (kind == "invoke") {
    const json& cmd = call.value("cmd", json(""));
    std::string name = cmd.is_string() ? cmd.get<std::string>() : "";
    // Every command is gated by the single "app:commands" permission, whatever its name.
    if (!permitted(capabilities, label, "app:commands")) {
      responder->reply(base::Error{"command " + name + " not allowed on window " + label});
      return {PageOutcome::kAnswered, {}};
    }
    const auto& handler = message.app->config().command_handler;
    CommandCall command{name, std::move(args), message.window, message.app, responder};
    // The handler reports whether it took the call; when it did not, or when there is no handler,
    // the page gets "not found".
    const bool handled = handler ? handler(std::move(command)) : false;
    if (!handled) responder->reply(base::Error{"Command " + name + " not found"});
    return {PageOutcome::kAnswered, {}};
  }
  const json& op_value = call.value("op", json(""));
  const std::string op = op_value.is_string() ? op_value.get<std::string>() : "";
  // The check runs before dispatch, so an operation that is not permitted gets "not allowed" even
  // when it is also unknown.
  if (!permitted(capabilities, label, "window:" + op)) {
    responder->reply(base::Error{"window." + op + " not allowed on window " + label});
    return {PageOutcome::kAnswered, {}};
  }
  window_operation(*message.window, op, args, responder);
  return {PageOutcome::kAnswered, {}};
}

}  // namespace qlm::shell
