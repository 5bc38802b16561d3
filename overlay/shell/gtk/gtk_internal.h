// Pieces of the GTK backend shared between its files. Everything here runs on the GTK main thread
// unless a comment says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/assets.h"
#include "shell/bridge_protocol.h"
#include "shell/gtk/crash_reload.h"
#include "shell/gtk/fresh_paint.h"
#include "shell/gtk/resize_drag_wait.h"
#include "shell/shell.h"
#include "base/url.h"

namespace qlm::shell::gtk {

class GtkBackend;

// Runs `f` on the main thread and waits for its result; runs it directly when already there.
// Fails when the main loop is gone or does not answer.
template <class T>
base::Result<T> on_main(GtkBackend& backend, std::function<base::Result<T>()> f);

// One window with its web view.
class GtkWebWindow : public PageWindow, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  GtkWebWindow(GtkBackend& backend, std::string label);
  ~GtkWebWindow() override;

  // Builds the GTK window and its view from `config`; main thread only.
  base::Result<void> build(const WindowConfig& config);

  const std::string& label() const override { return label_; }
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

  base::Result<void> start_dragging() override;
  void start_resize_dragging(std::function<void(base::Result<void>)> ended) override;
  // The page's own ask: its fresh paint, and after its first drawing every other window's.
  void repaint() override;
  base::Result<void> set_input_region(std::optional<std::vector<LogicalRect>> rects) override;

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return window_; }
  bool alive() const { return window_ != nullptr; }

  // Sends one message object to the page's bridge (main thread).
  void post_to_page(const std::string& message_json);

  // A fresh paint of a transparent view a short while from now (main thread).
  void schedule_fresh_paint() { fresh_paint_.schedule(); }

 private:
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  int scale() const;
  // Asks for `width` x `height` (logical), rounded; the window stays where it is.
  void resize(double width, double height);
  // Puts the window at its chosen place, or up from it so that `width` x `height` (logical) ends
  // on its monitor.
  void keep_bottom_on_monitor(int width, int height);
  void handle_message(const std::string& text);
  // The one reply to the page's call `id`, from any thread.
  std::shared_ptr<Responder> responder_for(std::uint64_t id);
  void emit_window_event(const WindowEvent& event);
  // Tells the window-event handler, once, that the page shown is gone (WindowPageEnded).
  void end_page();

  GtkBackend& backend_;
  const std::string label_;
  GtkWindow* window_ = nullptr;  // null once destroyed
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;  // one per view: its signal names no sender
  std::optional<PhysicalPosition> last_position_;  // for telling moves from resizes
  std::optional<PhysicalSize> last_size_;
  // The last size asked for, logical, until a configure event confirms its width: GTK resizes
  // asynchronously, and a page that reads the size right after setting it must see the new one.
  std::optional<std::pair<int, int>> requested_size_;
  std::optional<std::pair<int, int>> hidden_at_;  // where hide() left the window, logical
  // The last place asked for, logical, until a configure event shows the window moved: a size
  // asked for right after a move must be kept on the monitor from the new place.
  std::optional<std::pair<int, int>> requested_position_;
  // The place the user (by moving the window) or set_position chose, logical, and how far above
  // it keep_bottom_on_monitor put the window; a move to anywhere but the place asked for is the
  // user's and makes a new place.
  std::optional<std::pair<int, int>> chosen_;
  int lift_ = 0;
  // The program's moves not yet seen in a configure event, oldest first.
  std::vector<std::pair<int, int>> own_moves_;
  // Whether a configure event has yet placed the window. Before that, a place other than the one
  // the program asked for is the window manager's own (some put a new window at their own place
  // first): the place asked for is asked again, a few times at most, instead of being taken for
  // the user's.
  bool placed_ = false;
  int placement_retries_ = 0;
  void move(std::pair<int, int> to);
  bool page_drawn_ = false;  // the page asked for its first fresh paint since it loaded
  bool page_alive_ = false;  // a page was loaded and has not ended since
  // Workarounds for the web view, each with its own state.
  FreshPaint fresh_paint_;
  CrashReload crash_reload_;
  ResizeDragWait resize_drag_;
};

class GtkBackend : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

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
  bool x11_windows() override;
  bool tray_host_present() override;
  bool credential_store_present() override;

  // For the backend's own files.
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  bool loop_running() const { return loop_running_.load(); }
  App& app() { return *app_; }
  std::shared_ptr<App> app_ptr() { return app_; }
  WebKitWebContext* web_context() const { return web_context_; }
  WebKitSettings* web_settings() const { return web_settings_; }
  WebKitWebView* first_view() const;
  // The address pages load from ("quillmoor://localhost/" or the development server).
  const std::string& page_base() const { return page_base_; }
  // The origin of page_base() as browsers write it ("quillmoor://localhost").
  const std::string& page_origin() const { return page_origin_text_; }
  // Whether a page at `uri` is the application's own (gets the bridge and may call commands).
  bool is_app_page(std::string_view uri) const;
  // The origin is_app_page() admits.
  const base::Origin& app_origin() const { return page_origin_; }
  // Whether a navigation to `uri` may happen at all.
  bool navigation_allowed(std::string_view uri) const;
  void forget_window(const std::string& label);
  // A fresh paint of every visible window but `label`: another page's load or first drawing, or
  // a window shown, leaves stale pixels in the views of the same web process.
  void fresh_paint_all_but(const std::string& label);
  const AssetScope* asset_scope() const { return asset_scope_.get(); }
  // A tray menu entry was chosen.
  void menu_activated(const std::string& id);
  // The tray host's name got (true) or lost its owner on the session bus.
  void tray_host_changed(bool present);

 private:
  static void on_activate(GApplication*, gpointer self);
  static void on_open(GApplication*, GFile** files, gint n, const gchar* hint, gpointer self);
  void start_once(std::optional<std::vector<std::string>> links);
  void register_schemes();
  // Reads whether a tray host is there and follows its coming and going (desktop.cpp). Started
  // once the indicator is made: a watch started before the application's set-up heard nothing.
  void watch_tray_host();

  std::thread::id main_thread_;
  std::atomic<bool> loop_running_{false};
  std::shared_ptr<App> app_;
  GtkApplication* gtk_app_ = nullptr;
  bool started_ = false;
  std::atomic<int> exit_code_{0};
  std::optional<std::vector<std::string>> start_links_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitSettings* web_settings_ = nullptr;
  std::string page_base_;
  base::Origin page_origin_;            // of page_base_
  std::string page_origin_text_;  // page_origin_.text()
  std::unique_ptr<AssetScope> asset_scope_;
  mutable base::Mutex windows_mutex_;  // windows_ is read from any thread
  // Changed on the main thread.
  std::map<std::string, std::shared_ptr<GtkWebWindow>, std::less<>> windows_ GUARDED_BY(windows_mutex_);
  GObject* tray_ = nullptr;  // the indicator, kept for the process's life
  std::atomic<bool> tray_host_{false};
  guint tray_watch_ = 0;  // the watch of the tray host's bus name
  std::vector<std::unique_ptr<std::pair<GtkBackend*, std::string>>> menu_ids_;
  MenuEventHandler menu_handler_;

 public:
  struct HotkeyBinding {
    GtkBackend* backend = nullptr;
    Shortcut shortcut;
    std::string accelerator;
    unsigned keycode = 0;
  };

 private:
  std::unique_ptr<HotkeyBinding> hotkey_;
};

// Schemes (schemes.cpp).
void register_app_scheme(GtkBackend& backend, WebKitWebContext* context);
void register_asset_scheme(GtkBackend& backend, WebKitWebContext* context);
void register_remote_image_scheme(GtkBackend& backend, WebKitWebContext* context);

// Page bridge scripts (bridge.cpp).
void install_bridge(GtkBackend& backend, WebKitUserContentManager* content, const std::string& label);
inline constexpr const char* kBridgeWorld = "qlm-bridge";
inline constexpr const char* kBridgeHandler = "qlm";

// Allows GDK only the X11 backend where an X display answers; call before GTK starts, and
// end_display_probe once it has (desktop.cpp).
void choose_display_backend();
void end_display_probe();

// Tray (tray.cpp) and hotkey (hotkey.cpp) helpers.
base::Result<GObject*> build_tray(GtkBackend& backend, const TrayIconConfig& config,
                            std::vector<std::unique_ptr<std::pair<GtkBackend*, std::string>>>& ids);
// Turns a parsed shortcut into keybinder's accelerator text.
std::string keybinder_accelerator(const Shortcut& shortcut);

template <class T>
base::Result<T> on_main(GtkBackend& backend, std::function<base::Result<T>()> f) {
  if (backend.on_main_thread()) return f();
  if (!backend.loop_running()) return base::Error{"the event loop is not running"};
  struct Job {
    std::function<base::Result<T>()> f;
    std::promise<base::Result<T>> done;
  };
  auto* job = new Job{std::move(f), {}};
  auto future = job->done.get_future();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        j->done.set_value(j->f());
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job*>(data); });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return base::Error{"the event loop did not answer"};
  }
  return future.get();
}

}  // namespace qlm::shell::gtk
