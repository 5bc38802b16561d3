// An in-memory shell backend for tests: windows with settable geometry, a log of every platform
// call, the emitted events, and failures a test can switch on. No display needed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/bridge_protocol.h"
#include "shell/shell.h"
#include "shell/window_rules.h"

namespace qlm::shell::fake {

class FakeBackend;

class FakeWindow : public PageWindow, public std::enable_shared_from_this<FakeWindow> {
 public:
  FakeWindow(FakeBackend& backend, const WindowConfig& config);

  const std::string& label() const override { return config_.label; }
  base::Result<void> show() override;
  base::Result<void> hide() override;
  base::Result<void> focus() override;
  base::Result<bool> is_visible() const override;
  base::Result<void> set_size(Size size) override;
  base::Result<void> set_position(Position position) override;
  base::Result<void> fit_size(LogicalSize size) override;
  base::Result<PhysicalPosition> chosen_position() const override;
  base::Result<void> set_min_size(LogicalSize size) override;
  base::Result<PhysicalPosition> outer_position() const override;
  base::Result<PhysicalSize> outer_size() const override;
  base::Result<PhysicalSize> inner_size() const override;
  base::Result<double> scale_factor() const override;
  base::Result<std::optional<Monitor>> current_monitor() const override;
  base::Result<std::vector<Monitor>> available_monitors() const override;

  // Recorded, and failing, as "start_dragging <label>".
  base::Result<void> start_dragging() override;
  // The page's resize drag, waited for as the real shell does: `ended` is called once the
  // backend's pointer has its first button up (at once when it is up already) or the wait's bound
  // has passed on the backend's clock. A wait still pending is answered first. Recorded, and
  // failing, as "start_resize_dragging <label>".
  void start_resize_dragging(std::function<void(base::Result<void>)> ended) override;
  // Recorded as "repaint <label>".
  void repaint() override;
  // Recorded, and failing, as "set_input_region <label>"; input_region() answers the last one.
  base::Result<void> set_input_region(std::optional<std::vector<LogicalRect>> rects) override;
  std::optional<std::vector<LogicalRect>> input_region() const;

  const WindowConfig& config() const { return config_; }
  // Test controls; physical pixels. place() is the user's move and resize.
  void place(PhysicalPosition position, PhysicalSize size);
  void set_scale(double scale);

  // For FakeBackend: answers the pending drag wait when the pointer and the clock end it.
  void look_at_resize_drag();

 private:
  base::Result<void> check(const std::string& op) const;
  void resize(Size size);  // mutex_ held

  FakeBackend& backend_;
  const WindowConfig config_;
  mutable std::mutex mutex_;
  bool visible_;
  bool focused_ = false;
  PhysicalPosition position_;
  PhysicalPosition chosen_;  // the place the user or set_position gave; position_ is it or fit_size's lift of it
  PhysicalSize size_;
  LogicalSize min_size_;  // set_size never goes below it, as a real window manager keeps it
  double scale_ = 1.0;
  std::optional<std::vector<LogicalRect>> input_region_;  // none: the whole window
  Millis drag_started_{0};                             // on the backend's clock
  std::function<void(base::Result<void>)> drag_ended_;  // while a drag's end is awaited
};

class FakeBackend : public Backend {
 public:
  base::Result<int> run(const std::shared_ptr<App>& app) override;
  std::optional<Window> get_window(std::string_view label) override;
  base::Result<Window> create_window(const WindowConfig& config) override;
  base::Result<void> emit_to_pages(std::string_view event, const std::string& payload_json) override;
  base::Result<void> exit_app(int code) override;
  base::Result<std::filesystem::path> app_config_dir() override;
  base::Result<std::filesystem::path> app_cache_dir() override;
  base::Result<void> register_shortcut(const Shortcut& shortcut) override;
  base::Result<std::optional<std::vector<std::string>>> current_deep_links() override;
  base::Result<void> open_in_browser(std::string_view url) override;
  base::Result<MenuEntry> create_menu_entry(MenuEntry entry) override;
  base::Result<Menu> create_menu(std::vector<MenuEntry> entries) override;
  base::Result<void> create_tray_icon(TrayIconConfig config) override;
  base::Result<std::optional<std::string>> load_credential(std::string_view entry) override;
  base::Result<void> store_credential(std::string_view entry, std::string_view secret) override;
  bool x11_windows() override { return x11; }
  bool tray_host_present() override;
  // The store is there unless "store_credential" fails.
  bool credential_store_present() override;

  // ---- Set before the run. ----
  // Whether the windows are X11 windows; without it register_shortcut fails as the real shell's.
  bool x11 = true;
  // Operations that fail, by name: "register_shortcut", "current_deep_links", "create_menu_item",
  // "create_menu", "create_tray_icon", "create_window", "open_in_browser", "app_config_dir",
  // "app_cache_dir", "emit", "load_credential", "store_credential", and window operations as
  // "<op> <label>" ("show main"). unfail() switches one off again.
  void fail(const std::string& op);
  void unfail(const std::string& op);
  // The in-memory credential store, by entry name.
  void put_credential(const std::string& entry, const std::string& secret);
  std::optional<std::string> credential(const std::string& entry) const;
  // Every secret store_credential was asked to write, in the order the calls began.
  std::vector<std::string> credential_writes() const;
  // While held, store_credential waits inside the call (as a slow keyring does) until the
  // thread that held it calls release_credential_store(). A call made on the holding thread could
  // never be released: it fails at once instead.
  void hold_credential_store();
  void release_credential_store();
  // Blocks until `count` calls of store_credential have begun (and, if held, are waiting).
  void wait_for_credential_writes(std::size_t count) const;
  std::optional<std::vector<std::string>> start_links;
  std::filesystem::path config_dir = "/nonexistent/config";
  std::filesystem::path cache_dir = "/nonexistent/cache";
  std::vector<Monitor> monitors = {Monitor{"fake", {0, 0}, {1920, 1080}, 1.0}};

  // ---- The pointer and the clock, any time. ----
  // Whether the pointer's first button is down, and a clock that moves only when told; each
  // change answers the resize drags it ends.
  void set_button_down(bool down);
  void advance_clock(Millis by);
  bool button_down() const;
  Millis now() const;

  // ---- Recorded. ----
  // Every platform call in order, as "<op> <detail>": "create_window main", "show main",
  // "register_shortcut CmdOrCtrl+Shift+B", "current_deep_links", "create_menu_item show",
  // "create_menu", "create_tray_icon main", ...
  std::vector<std::string> calls() const;
  std::vector<std::pair<std::string, std::string>> emitted() const;  // event, payload JSON
  std::optional<int> exit_code() const;
  std::optional<TrayIconConfig> tray() const;
  std::optional<Shortcut> shortcut() const;

  // ---- Drive the handlers, as the real shell would. ----
  App& app() { return *app_; }
  bool has_app() const { return app_ != nullptr; }  // run() has been called
  // What the view of window `label` shows, for the bridge's check of the page's origin: the
  // window's own page (its configured url under page_base()) until a test shows another address.
  void show_page(const std::string& label, const std::string& address);
  // Hands `text` to the bridge as the page in window `label` sends it, with the real shell's
  // bounds, kinds and permission rule; waits for its one reply (also one sent by a task) and
  // answers it as the page reads it, or none when the message gets no reply. Needs the window.
  std::optional<nlohmann::ordered_json> page_message(const std::string& label, std::string_view text);
  // A command from the page in window `label`, sent as the page script writes it; its reply's
  // value, or its error text. A call from a window that does not exist is one from outside any
  // web view: it goes to the command handler without a window and without the bridge.
  base::Result<nlohmann::ordered_json> invoke(const std::string& label, const std::string& command,
                                nlohmann::ordered_json args = nlohmann::ordered_json::object());
  // A window operation from the page in window `label` ("scale_factor", "set_size", ...), sent as
  // the page script writes it; its reply's value, or its error text.
  base::Result<nlohmann::ordered_json> window_operation(const std::string& label, const std::string& op,
                                          nlohmann::ordered_json args = nlohmann::ordered_json::object());
  void press_shortcut(ShortcutState state);
  void choose_menu_item(const std::string& id);
  void deliver_deep_links(const std::vector<std::string>& links);
  // The program started again, with `links` or none: the links go out first, then the start.
  void second_start(const std::vector<std::string>& links);
  // A tray host comes (true) or goes (false); the listeners hear of a change only.
  void set_tray_host(bool present);
  void window_event(const std::string& label, const WindowEvent& event);

  // Runs `action` once, just before the next platform call recorded as `call` is made (on the
  // thread making it): something else happening between two steps of the code under test.
  void before_call(std::string call, std::function<void()> action);

  // For FakeWindow.
  void record(std::string call);
  bool failing(const std::string& op) const;

 private:
  // A call of `kind` with `fields` from the page in window `label`, numbered and written as the
  // page script writes it; its reply's value, or its error text.
  base::Result<nlohmann::ordered_json> page_call(const std::string& label, const char* kind,
                                                 nlohmann::ordered_json fields);

  mutable std::mutex mutex_;
  std::shared_ptr<App> app_;
  std::set<std::string> failing_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, std::function<void()>>> before_calls_;
  std::vector<std::pair<std::string, std::string>> emitted_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::map<std::string, std::string, std::less<>> pages_;  // shown by show_page, by window label
  std::uint64_t next_call_id_ = 1;                          // as the page script numbers its calls
  std::optional<int> exit_code_;
  std::optional<TrayIconConfig> tray_;
  std::optional<Shortcut> shortcut_;
  std::map<std::string, std::string, std::less<>> credentials_;
  std::vector<std::string> credential_writes_;
  std::optional<std::thread::id> credential_holder_;  // while the credential store is held
  mutable std::condition_variable credentials_changed_;  // a write began, or the hold ended
  bool button_down_ = false;
  Millis now_{0};
  bool tray_host_ = true;
};

}  // namespace qlm::shell::fake
