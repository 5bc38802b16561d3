// The native half of the page bridge, without the toolkit: which page may talk to the shell, what
// one of its messages may be, which window may call what, the one reply each call gets, and the
// window operations a page may ask for. Both backends answer a page's message through here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bounded_json.h"
#include "base/result.h"
#include "base/url.h"
#include "shell/placement.h"
#include "shell/shell.h"

namespace qlm::shell {

// A window as its page reaches it: besides the common operations, the ones only a page asks for.
class PageWindow : public WindowHandle {
 public:
  // Starts the user's move of the window with the pointer.
  virtual base::Result<void> start_dragging() = 0;
  // Starts the user's resize from the bottom-right corner; calls `ended` once the pointer's button
  // is let go: at once when no button is down or the drag cannot start, and after a bound when no
  // release shows.
  virtual void start_resize_dragging(std::function<void(base::Result<void>)> ended) = 0;
  // A fresh paint of the window, asked by its page after it changed in place.
  virtual void repaint() = 0;
  // Where the window takes the pointer: only inside `rects` (logical pixels from the window's
  // top-left corner; elsewhere the pointer goes to the window beneath), or everywhere when none.
  virtual base::Result<void> set_input_region(std::optional<std::vector<LogicalRect>> rects) = 0;
};

// What one message from a page may cost. Copying the arguments on to a command and writing a
// value back out recurse once per level: the depth cap keeps those calls on the stack, the size
// cap bounds the memory.
inline constexpr base::JsonBounds kPageMessageBounds{.max_bytes = 1 << 20, .max_depth = 64};

// The address the application's pages load from: the development server's when `context` names
// one, else "quillmoor://localhost/"; always ends with "/".
std::string page_base(const Context& context);

// Whether the page at `address` is the application's own: its origin is `app_origin`.
bool is_app_page(const base::Origin& app_origin, std::string_view address);

// Whether the window `label` holds `permission` ("app:commands", "window:<operation>"): some
// capability that lists the window grants it by name, or grants "core:default", which stands for
// the window queries, "window:repaint" and the event permissions.
bool permitted(std::span<const Capability> capabilities, std::string_view label, std::string_view permission);

// The message that answers the page's call `id`: {"kind":"reply","id":..,"ok":true,"value":..} or
// {"kind":"reply","id":..,"ok":false,"error":"<text>"}; bytes that are not UTF-8 written as U+FFFD.
std::string page_reply(std::uint64_t id, const base::Result<nlohmann::ordered_json>& result);

// The message that hands event `event` with `payload_json` (JSON text) to a page's listeners.
std::string page_event(std::string_view event, std::string_view payload_json);

// What became of one message.
enum class PageOutcome {
  kAnswered,     // a call: its one reply is sent, or will be by whoever holds its responder
  kReady,        // the page script says it ran; no reply
  kForeignPage,  // the view shows no page of the application's: dropped unread
  kRefused,      // over the bounds: answered by the id the text starts with, when it has one
  kIgnored,      // not a message of the bridge (not a JSON object, no id): no reply
};

// One message from a page, and what its answer needs.
struct PageMessage {
  std::string_view text;          // as the page script sent it
  std::string_view page_address;  // what the window's view shows; empty when it shows nothing
  base::Origin app_origin;        // the origin of page_base()
  std::shared_ptr<PageWindow> window;
  std::shared_ptr<App> app;
  // Makes the one responder of call `id`; called at most once for a message.
  std::function<std::shared_ptr<Responder>(std::uint64_t id)> responder_for;
};

struct PageAnswer {
  PageOutcome outcome = PageOutcome::kIgnored;
  std::string refusal;  // kRefused: why, for a log
};

// Reads and answers one message. A call of another kind answers as a responder dropped
// without a reply does. A command ("invoke") goes to the app's command handler when the
// window holds "app:commands"; a window operation ("window") to the window when it holds
// "window:<op>": start_dragging, start_resize_dragging (answered when the drag ends),
// scale_factor, inner_size ({"width","height"}, physical), set_size (a logical "width" and
// "height", taken as fit_size), repaint and set_input_region ("rects": null, or at most 64 objects
// of finite logical "x", "y", "width" and "height"). A command no handler takes answers "Command <name>
// not found". Runs where the backend reads its pages' messages.
PageAnswer answer_page_message(const PageMessage& message);

}  // namespace qlm::shell
