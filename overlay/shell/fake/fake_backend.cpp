/*
 * Keeps a whole shell in memory and drives it by hand: every platform call is logged as text, any
 * call can be made to fail by name, windows hold their geometry in fields, and a settable clock
 * and pointer button decide when resize drags end. FakeBackend's mutex_ guards the log, the
 * failure set, credentials, pages and the window map, while each FakeWindow locks only its own
 * geometry. Page messages go through answer_page_message just as a real backend's would. run()
 * must come first, because page, invoke, shortcut, menu and event calls all use the app it stores.
 */
#include "shell/fake/fake_backend.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <utility>

#include "shell/placement.h"

namespace qlm::shell::fake {

using json = nlohmann::ordered_json;

// Config values are rounded into physical fields, for example a width of 799.6 becomes 800, and an
// unset x, y or minimum counts as 0. chosen_ starts at the configured place.
FakeWindow::FakeWindow(FakeBackend& backend, const WindowConfig& config)
    : backend_(backend),
      config_(config),
      visible_(config.visible),
      min_size_{config.min_width.value_or(0), config.min_height.value_or(0)} {
  position_ = {static_cast<std::int32_t>(std::lround(config.x.value_or(0))),
               static_cast<std::int32_t>(std::lround(config.y.value_or(0)))};
  size_ = {static_cast<std::uint32_t>(std::lround(config.width)),
           static_cast<std::uint32_t>(std::lround(config.height))};
  chosen_ = position_;
}

// The call is logged as "<op> <label>" before the failure test, so calls() also lists calls that
// failed. fail("show main") fails only main's show. This runs before the window's lock is taken,
// so a before_call action may call back into this window.
base::Result<void> FakeWindow::check(const std::string& op) const {
  backend_.record(op + " " + config_.label);
  if (backend_.failing(op + " " + config_.label)) return base::Error{op + " failed"};
  return {};
}

base::Result<void> FakeWindow::show() {
  auto r = check("show");
  if (!r) return r;
  std::lock_guard lock(mutex_);
  visible_ = true;
  return {};
}
base::Result<void> FakeWindow::hide() {
  auto r = check("hide");
  if (!r) return r;
  std::lock_guard lock(mutex_);
  visible_ = false;
  return {};
}
base::Result<void> FakeWindow::focus() {
  auto r = check("focus");
  if (!r) return r;
  std::lock_guard lock(mutex_);
  focused_ = true;
  return {};
}
base::Result<bool> FakeWindow::is_visible() const {
  auto r = check("is_visible");
  if (!r) return r.error();
  std::lock_guard lock(mutex_);
  return visible_;
}
// The caller holds mutex_. A logical size is scaled and rounded, and a physical one is taken as
// is; both are then raised to the scaled minimum. For example, at scale 2 a logical 100×50 with a
// minimum of 0×80 becomes 200×160.
void FakeWindow::resize(Size size) {
  if (auto* l = std::get_if<LogicalSize>(&size)) {
    size_ = {static_cast<std::uint32_t>(std::lround(l->width * scale_)),
             static_cast<std::uint32_t>(std::lround(l->height * scale_))};
  } else {
    size_ = std::get<PhysicalSize>(size);
  }
  size_.width = std::max(size_.width, static_cast<std::uint32_t>(std::lround(min_size_.width * scale_)));
  size_.height = std::max(size_.height, static_cast<std::uint32_t>(std::lround(min_size_.height * scale_)));
}
base::Result<void> FakeWindow::set_size(Size size) {
  auto r = check("set_size");
  if (!r) return r;
  std::lock_guard lock(mutex_);
  resize(size);
  return {};
}
// The size is set first, because the placement below depends on it. chosen_ is left unchanged, so
// repeated fits all start from the same chosen place rather than from the last adjusted one.
base::Result<void> FakeWindow::fit_size(LogicalSize size) {
  auto r = check("fit_size");
  if (!r) return r;
  std::lock_guard lock(mutex_);
  resize(size);
  // As the real shell does: from the chosen place, up just enough to stay on its monitor.
  std::vector<LogicalRect> monitors;
  for (const auto& m : backend_.monitors) monitors.push_back(logical_rect(m));
  // Converted to logical pixels to match the monitors' rectangles from logical_rect.
  const LogicalPosition place{chosen_.x / scale_, chosen_.y / scale_};
  const LogicalPosition to =
      keep_bottom_on_monitor(place, {size_.width / scale_, size_.height / scale_}, monitors);
  // When nothing needs moving, the exact physical chosen_ is restored, so no rounding error builds
  // up. Otherwise only y changes and x stays chosen_.x.
  position_ = to == place ? chosen_ : PhysicalPosition{chosen_.x, static_cast<std::int32_t>(std::lround(to.y * scale_))};
  return {};
}
base::Result<PhysicalPosition> FakeWindow::chosen_position() const {
  auto r = check("chosen_position");
  if (!r) return r.error();
  std::lock_guard lock(mutex_);
  return chosen_;
}
// Only stored: the current size is not re-clamped, and the new minimum applies from the next
// set_size or fit_size.
base::Result<void> FakeWindow::set_min_size(LogicalSize size) {
  auto r = check("set_min_size");
  if (!r) return r;
  std::lock_guard lock(mutex_);
  min_size_ = size;
  return {};
}
// Sets chosen_ as well, so a later fit_size starts from here. A logical position is scaled and
// rounded.
base::Result<void> FakeWindow::set_position(Position position) {
  auto r = check("set_position");
  if (!r) return r;
  std::lock_guard lock(mutex_);
  if (auto* l = std::get_if<LogicalPosition>(&position)) {
    position_ = {static_cast<std::int32_t>(std::lround(l->x * scale_)),
                 static_cast<std::int32_t>(std::lround(l->y * scale_))};
  } else {
    position_ = std::get<PhysicalPosition>(position);
  }
  chosen_ = position_;
  return {};
}
base::Result<PhysicalPosition> FakeWindow::outer_position() const {
  auto r = check("outer_position");
  if (!r) return r.error();
  std::lock_guard lock(mutex_);
  return position_;
}
base::Result<PhysicalSize> FakeWindow::outer_size() const {
  auto r = check("outer_size");
  if (!r) return r.error();
  std::lock_guard lock(mutex_);
  return size_;
}
// Returns the same size_ as outer_size, since no frame is modelled.
base::Result<PhysicalSize> FakeWindow::inner_size() const {
  auto r = check("inner_size");
  if (!r) return r.error();
  std::lock_guard lock(mutex_);
  return size_;
}
base::Result<double> FakeWindow::scale_factor() const {
  auto r = check("scale_factor");
  if (!r) return r.error();
  std::lock_guard lock(mutex_);
  return scale_;
}
// The monitor list is copied before the window lock is taken. The result is the first monitor
// whose half-open rectangle holds the window's top-left corner, or none when no monitor does. The
// bounds are widened to 64 bits so that position plus size cannot overflow.
base::Result<std::optional<Monitor>> FakeWindow::current_monitor() const {
  auto r = check("current_monitor");
  if (!r) return r.error();
  auto monitors = backend_.monitors;
  std::lock_guard lock(mutex_);
  for (const auto& m : monitors) {
    if (position_.x >= m.position.x && position_.x < m.position.x + std::int64_t{m.size.width} &&
        position_.y >= m.position.y && position_.y < m.position.y + std::int64_t{m.size.height}) {
      return std::optional<Monitor>(m);
    }
  }
  return std::optional<Monitor>();
}
base::Result<std::vector<Monitor>> FakeWindow::available_monitors() const {
  auto r = check("available_monitors");
  if (!r) return r.error();
  return backend_.monitors;
}
// Only logged and possibly failed: nothing moves. repaint below is logged and can never fail.
base::Result<void> FakeWindow::start_dragging() { return check("start_dragging"); }
void FakeWindow::repaint() { backend_.record("repaint " + config_.label); }
base::Result<void> FakeWindow::set_input_region(std::optional<std::vector<LogicalRect>> rects) {
  auto r = check("set_input_region");
  if (!r) return r;
  std::lock_guard lock(mutex_);
  input_region_ = std::move(rects);
  return {};
}
// Reads back the last region set; this read is not logged.
std::optional<std::vector<LogicalRect>> FakeWindow::input_region() const {
  std::lock_guard lock(mutex_);
  return input_region_;
}
// An earlier drag still pending ends with success first, outside the lock, so its callback may
// start another drag. A failed check answers `ended` at once with the error.
void FakeWindow::start_resize_dragging(std::function<void(base::Result<void>)> ended) {
  std::function<void(base::Result<void>)> earlier;
  {
    std::lock_guard lock(mutex_);
    earlier = std::exchange(drag_ended_, nullptr);
  }
  if (earlier) earlier({});
  auto r = check("start_resize_dragging");
  if (!r) return ended(r);
  {
    std::lock_guard lock(mutex_);
    drag_started_ = backend_.now();
    drag_ended_ = std::move(ended);
  }
  // Checked at once, so a drag started with no button down can end before this returns.
  look_at_resize_drag();
}
void FakeWindow::look_at_resize_drag() {
  const bool down = backend_.button_down();
  const Millis now = backend_.now();
  std::function<void(base::Result<void>)> ended;
  {
    std::lock_guard lock(mutex_);
    // Returns while resize_drag_wait says to keep waiting. std::exchange clears drag_ended_ under
    // the lock, so each callback runs exactly once, and it runs unlocked.
    if (!drag_ended_ || resize_drag_wait(down, now - drag_started_) == DragWait::waiting) return;
    ended = std::exchange(drag_ended_, nullptr);
  }
  ended({});
}
// Sets the geometry directly, with no log entry and no failure; position and chosen place move
// together.
void FakeWindow::place(PhysicalPosition position, PhysicalSize size) {
  std::lock_guard lock(mutex_);
  position_ = chosen_ = position;
  size_ = size;
}
// Only later conversions use the new scale; stored sizes are not rescaled.
void FakeWindow::set_scale(double scale) {
  std::lock_guard lock(mutex_);
  scale_ = scale;
}

// Window calls are keyed "<op> <label>". Backend calls such as run, create_window, emit or
// store_credential are keyed by the bare name.
void FakeBackend::fail(const std::string& op) {
  std::lock_guard lock(mutex_);
  failing_.insert(op);
}
void FakeBackend::unfail(const std::string& op) {
  std::lock_guard lock(mutex_);
  failing_.erase(op);
}
void FakeBackend::put_credential(const std::string& entry, const std::string& secret) {
  std::lock_guard lock(mutex_);
  credentials_[entry] = secret;
}
std::optional<std::string> FakeBackend::credential(const std::string& entry) const {
  std::lock_guard lock(mutex_);
  auto it = credentials_.find(entry);
  if (it == credentials_.end()) return std::nullopt;
  return it->second;
}
std::vector<std::string> FakeBackend::credential_writes() const {
  std::lock_guard lock(mutex_);
  return credential_writes_;
}
// While the store is held, store_credential from any other thread logs its write and then blocks
// until release. From the holding thread it fails at once rather than waiting on itself.
void FakeBackend::hold_credential_store() {
  std::lock_guard lock(mutex_);
  credential_holder_ = std::this_thread::get_id();
}
void FakeBackend::release_credential_store() {
  std::lock_guard lock(mutex_);
  credential_holder_.reset();
  credentials_changed_.notify_all();
}
// Counts attempted writes, including ones still blocked or later refused.
void FakeBackend::wait_for_credential_writes(std::size_t count) const {
  std::unique_lock lock(mutex_);
  credentials_changed_.wait(lock, [&] { return credential_writes_.size() >= count; });
}
// The windows are copied under the lock and checked after it is released, because
// look_at_resize_drag takes the same non-recursive lock through button_down() and now().
void FakeBackend::set_button_down(bool down) {
  std::vector<std::shared_ptr<FakeWindow>> windows;
  {
    std::lock_guard lock(mutex_);
    button_down_ = down;
    for (const auto& [label, window] : windows_) windows.push_back(window);
  }
  for (const auto& window : windows) window->look_at_resize_drag();
}
// Moving the clock past the bound can end a drag still waiting for a release; the same lock rule
// applies as above.
void FakeBackend::advance_clock(Millis by) {
  std::vector<std::shared_ptr<FakeWindow>> windows;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    for (const auto& [label, window] : windows_) windows.push_back(window);
  }
  for (const auto& window : windows) window->look_at_resize_drag();
}
bool FakeBackend::button_down() const {
  std::lock_guard lock(mutex_);
  return button_down_;
}
Millis FakeBackend::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}
bool FakeBackend::failing(const std::string& op) const {
  std::lock_guard lock(mutex_);
  return failing_.count(op) > 0;
}
// Each action runs once, on the first record of exactly that text. Several actions for one text
// run one per call, in the order they were added.
void FakeBackend::before_call(std::string call, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  before_calls_.emplace_back(std::move(call), std::move(action));
}
// The action runs before the triggering call is appended, so calls() lists any calls the action
// makes ahead of it.
void FakeBackend::record(std::string call) {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    auto due = std::find_if(before_calls_.begin(), before_calls_.end(), [&](const auto& b) { return b.first == call; });
    if (due != before_calls_.end()) {
      action = std::move(due->second);
      before_calls_.erase(due);
    }
  }
  // Unlocked: the action may make platform calls of its own.
  if (action) action();
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}
std::vector<std::string> FakeBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
std::vector<std::pair<std::string, std::string>> FakeBackend::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}
std::optional<int> FakeBackend::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}
std::optional<TrayIconConfig> FakeBackend::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}
std::optional<Shortcut> FakeBackend::shortcut() const {
  std::lock_guard lock(mutex_);
  return shortcut_;
}

// app_ is stored even when run fails. Windows are created in config order and the first failure
// stops the run. A failed setup is fatal. No event loop runs: the code set by exit_app during
// setup is returned, or 0.
base::Result<int> FakeBackend::run(const std::shared_ptr<App>& app) {
  app_ = app;
  if (failing("run")) return base::Error{"the fake shell failed to run"};
  for (const auto& config : app->context().windows) {
    auto window = create_window(config);
    if (!window) return window.error();
  }
  if (const auto& setup = app->config().setup) {
    auto result = setup(*app);
    if (!result) fatal_error("Failed to setup app: " + result.error().message);
  }
  return exit_code().value_or(0);
}

std::optional<Window> FakeBackend::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return Window(it->second);
}

// Logged before the failure test. A second window with the same label replaces the first in the
// map.
base::Result<Window> FakeBackend::create_window(const WindowConfig& config) {
  record("create_window " + config.label);
  if (failing("create_window")) return base::Error{"failed to create window " + config.label};
  auto window = std::make_shared<FakeWindow>(*this, config);
  std::lock_guard lock(mutex_);
  windows_[config.label] = window;
  return Window(window);
}

base::Result<void> FakeBackend::emit_to_pages(std::string_view event, const std::string& payload_json) {
  record("emit " + std::string(event));
  if (failing("emit")) return base::Error{"emit failed"};
  std::lock_guard lock(mutex_);
  emitted_.emplace_back(std::string(event), payload_json);
  return {};
}

base::Result<void> FakeBackend::exit_app(int code) {
  record("exit_app " + std::to_string(code));
  std::lock_guard lock(mutex_);
  exit_code_ = code;
  return {};
}

base::Result<std::filesystem::path> FakeBackend::app_config_dir() {
  if (failing("app_config_dir")) return base::Error{"unknown path"};
  return config_dir;
}
base::Result<std::filesystem::path> FakeBackend::app_cache_dir() {
  if (failing("app_cache_dir")) return base::Error{"unknown path"};
  return cache_dir;
}

// A missing X11 display is reported ahead of any scripted failure. Only the last successful
// shortcut is kept.
base::Result<void> FakeBackend::register_shortcut(const Shortcut& shortcut) {
  record("register_shortcut " + shortcut.text);
  if (!x11) return base::Error{"global shortcuts need an X11 display"};
  if (failing("register_shortcut")) {
    return base::Error{"failed to register the global shortcut " + shortcut.text + ": another program holds it"};
  }
  std::lock_guard lock(mutex_);
  shortcut_ = shortcut;
  return {};
}

base::Result<std::optional<std::vector<std::string>>> FakeBackend::current_deep_links() {
  record("current_deep_links");
  if (failing("current_deep_links")) return base::Error{"deep links unavailable"};
  return start_links;
}

base::Result<void> FakeBackend::open_in_browser(std::string_view url) {
  record("open_in_browser " + std::string(url));
  if (failing("open_in_browser")) return base::Error{"no handler for " + std::string(url)};
  return {};
}

// The log names the item's id, "quit" or "separator", so fail("create_menu_item") fails all three
// kinds.
base::Result<MenuEntry> FakeBackend::create_menu_entry(MenuEntry entry) {
  std::string what;
  if (const auto* item = std::get_if<MenuItem>(&entry)) {
    what = "create_menu_item " + item->id;
  } else if (std::holds_alternative<PredefinedQuit>(entry)) {
    what = "create_menu_item quit";
  } else {
    what = "create_menu_item separator";
  }
  record(what);
  if (failing("create_menu_item")) return base::Error{"failed to create a menu entry"};
  return entry;
}

base::Result<Menu> FakeBackend::create_menu(std::vector<MenuEntry> entries) {
  record("create_menu");
  if (failing("create_menu")) return base::Error{"failed to create the menu"};
  return Menu{std::move(entries)};
}

base::Result<void> FakeBackend::create_tray_icon(TrayIconConfig config) {
  record("create_tray_icon " + config.id);
  if (failing("create_tray_icon")) return base::Error{"failed to create the tray icon"};
  std::lock_guard lock(mutex_);
  tray_ = std::move(config);
  return {};
}

// Not logged. A missing entry gives none rather than an error.
base::Result<std::optional<std::string>> FakeBackend::load_credential(std::string_view entry) {
  if (failing("load_credential")) return base::Error{"credential store: locked"};
  std::lock_guard lock(mutex_);
  auto it = credentials_.find(entry);
  if (it == credentials_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

// The write is logged and waiters are woken before any blocking, so wait_for_credential_writes
// sees it even if it then waits or is refused. The failure test runs only once the store is
// released.
base::Result<void> FakeBackend::store_credential(std::string_view entry, std::string_view secret) {
  {
    std::unique_lock lock(mutex_);
    credential_writes_.emplace_back(secret);
    credentials_changed_.notify_all();
    if (credential_holder_ == std::this_thread::get_id()) return base::Error{"credential store: held by the caller"};
    credentials_changed_.wait(lock, [this] { return !credential_holder_; });
  }
  if (failing("store_credential")) return base::Error{"credential store: refused"};
  std::lock_guard lock(mutex_);
  credentials_[std::string(entry)] = std::string(secret);
  return {};
}

// With no page set, page_message treats the view as showing page_base plus the window's configured
// url.
void FakeBackend::show_page(const std::string& label, const std::string& address) {
  std::lock_guard lock(mutex_);
  pages_[label] = address;
}

// Gives none for an unknown window, an underivable origin, or a message for which no responder was
// asked. The responder's reply text goes through a promise and is parsed back into JSON.
std::optional<json> FakeBackend::page_message(const std::string& label, std::string_view text) {
  std::shared_ptr<FakeWindow> window;
  std::string address;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    window = it->second;
    auto page = pages_.find(label);
    address = page != pages_.end() ? page->second : page_base(app_->context()) + window->config().url;
  }
  const auto origin = base::origin_of(page_base(app_->context()));
  if (!origin) return std::nullopt;
  std::optional<std::future<std::string>> reply;
  answer_page_message(PageMessage{
      .text = text,
      .page_address = address,
      .app_origin = *origin,
      .window = window,
      .app = app_,
      .responder_for =
          [&reply](std::uint64_t id) {
            auto done = std::make_shared<std::promise<std::string>>();
            reply = done->get_future();
            return std::make_shared<Responder>(
                [done, id](const base::Result<json>& r) { done->set_value(page_reply(id, r)); });
          },
  });
  // A handler that kept no reference to the responder has answered by now.
  if (!reply) return std::nullopt;
  // When the handler kept the responder, this blocks until it replies or drops it.
  return json::parse(reply->get());
}

// Ids come from one counter shared by all windows. Fields are merged after "id" and "kind", so a
// field of the same name overwrites them. Invalid UTF-8 is written as U+FFFD rather than throwing.
base::Result<json> FakeBackend::page_call(const std::string& label, const char* kind, json fields) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_call_id_++;
  }
  json call = {{"id", id}, {"kind", kind}};  // the id first, as the page script writes it
  for (auto& [key, value] : fields.items()) call[key] = std::move(value);
  auto reply = page_message(label, call.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!reply) return base::Error{"no reply"};
  // A success reply without "value" yields null.
  if (reply->value("ok", false)) return reply->value("value", json());
  return base::Error{reply->value("error", std::string())};
}

// A known label goes through the page bridge, with its permission checks. Otherwise the command
// handler is called directly, with an empty Window.
base::Result<json> FakeBackend::invoke(const std::string& label, const std::string& command, json args) {
  if (get_window(label)) return page_call(label, "invoke", {{"cmd", command}, {"args", std::move(args)}});
  auto done = std::make_shared<std::promise<base::Result<json>>>();
  auto future = done->get_future();
  auto responder = std::make_shared<Responder>([done](const base::Result<json>& r) { done->set_value(r); });
  CommandCall call{command, std::move(args), Window(), app_, responder};
  const auto& handler = app_->config().command_handler;
  bool handled = handler ? handler(std::move(call)) : false;
  if (!handled) responder->reply(base::Error{"Command " + command + " not found"});
  // Dropping the last reference makes the responder's destructor answer "command dropped without a
  // reply" if the handler never replied, so future.get() cannot wait on an abandoned call.
  responder.reset();  // a handler that kept no reference has answered by now
  return future.get();
}

base::Result<json> FakeBackend::window_operation(const std::string& label, const std::string& op, json args) {
  return page_call(label, "window", {{"op", op}, {"args", std::move(args)}});
}

void FakeBackend::press_shortcut(ShortcutState state) {
  if (auto shortcut = this->shortcut()) app_->shortcut_changed(*shortcut, state);
}

// "quit" exits with 0 only when the tray menu holds the predefined quit entry; otherwise the id,
// "quit" included, goes to on_menu_event.
void FakeBackend::choose_menu_item(const std::string& id) {
  auto tray = this->tray();
  if (!tray) return;
  for (const auto& entry : tray->menu.entries) {
    if (std::holds_alternative<PredefinedQuit>(entry) && id == "quit") {
      (void)exit_app(0);
      return;
    }
  }
  if (tray->on_menu_event) tray->on_menu_event(*app_, MenuEvent{id});
}

// The links reach listeners as JSON array text, for example ["a","b"].
void FakeBackend::deliver_deep_links(const std::vector<std::string>& links) {
  app_->notify_listeners(kDeepLinkNewUrlEvent, json(links).dump());
}

// Any links are delivered before the second-start event, whose payload is null. An empty list
// sends no link event.
void FakeBackend::second_start(const std::vector<std::string>& links) {
  if (!links.empty()) deliver_deep_links(links);
  app_->notify_listeners(kSecondStartEvent, "null");
}

bool FakeBackend::tray_host_present() {
  std::lock_guard lock(mutex_);
  return tray_host_;
}

// Listeners hear only changes, as "true" or "false", and hear nothing before run() has stored an
// app.
void FakeBackend::set_tray_host(bool present) {
  {
    std::lock_guard lock(mutex_);
    if (tray_host_ == present) return;
    tray_host_ = present;
  }
  if (app_) app_->notify_listeners(kTrayHostEvent, present ? "true" : "false");
}

// Depends only on a scripted store_credential failure; a failing load_credential does not count.
bool FakeBackend::credential_store_present() { return !failing("store_credential"); }

// Dropped when the label is unknown or no handler is set.
void FakeBackend::window_event(const std::string& label, const WindowEvent& event) {
  auto window = get_window(label);
  const auto& handler = app_->config().window_event_handler;
  if (window && handler) handler(*app_, *window, event);
}

}  // namespace qlm::shell::fake
