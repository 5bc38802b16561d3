// The desktop web-view shell as the application core sees it: an application handle (`App`) with
// the registry, events, windows, tray, shortcut, deep links and folders; window handles; the
// command channel; and `run_shell`. Two backends implement `Backend`: gtk/ (GTK 3 + WebKitGTK)
// and fake/ (in memory, for tests).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/mutex.h"
#include "shell/registry.h"
#include "shell/remote_image.h"
#include "shell/service_requests.h"
#include "base/result.h"
#include "shell/types.h"

namespace qlm::shell {

class App;
class Backend;

// A window that hosts a web view. Every operation may be called from any thread; results of
// the requests (show, hide, focus, set size, set position) only say whether the request was taken.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual const std::string& label() const = 0;
  virtual base::Result<void> show() = 0;  // never gives the focus
  virtual base::Result<void> hide() = 0;
  virtual base::Result<void> focus() = 0;
  virtual base::Result<bool> is_visible() const = 0;
  // Keeps the window where it is; set_position chooses its place.
  virtual base::Result<void> set_size(Size size) = 0;
  virtual base::Result<void> set_position(Position position) = 0;
  // The page's own size request (its height fitting, its width for the UI scale): the window
  // takes `size` and sits at its chosen place, or moved up from it as keep_bottom_on_monitor
  // (placement.h) has it, so that a page that grows near a monitor's bottom stays on it and goes
  // back to its place when it shrinks.
  virtual base::Result<void> fit_size(LogicalSize size) = 0;
  // Where the user (by moving it) or set_position last put the window, physical pixels: its outer
  // position less the move fit_size made. The place to store; the outer position is where it shows.
  virtual base::Result<PhysicalPosition> chosen_position() const = 0;
  // The least size the window can be given, by the program or the user.
  virtual base::Result<void> set_min_size(LogicalSize size) = 0;
  virtual base::Result<PhysicalPosition> outer_position() const = 0;
  virtual base::Result<PhysicalSize> outer_size() const = 0;
  virtual base::Result<PhysicalSize> inner_size() const = 0;
  virtual base::Result<double> scale_factor() const = 0;
  virtual base::Result<std::optional<Monitor>> current_monitor() const = 0;
  virtual base::Result<std::vector<Monitor>> available_monitors() const = 0;
};
using Window = std::shared_ptr<WindowHandle>;

// Exactly one reply per command call: the first send wins, later ones are dropped, and a call
// dropped without a reply answers "command dropped without a reply".
class Responder {
 public:
  using Send = std::function<void(const base::Result<nlohmann::ordered_json>&)>;
  explicit Responder(Send send) : send_(std::move(send)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Returns false when a reply was already sent.
  bool reply(const base::Result<nlohmann::ordered_json>& result);

 private:
  base::Mutex mutex_;
  Send send_ GUARDED_BY(mutex_);  // emptied by the first reply
};

// One named command from a page. Movable into a task; the reply may be sent from any thread.
struct CommandCall {
  std::string name;
  std::variant<nlohmann::ordered_json, std::string> args;  // an object, or a raw byte payload
  Window window;                                   // the calling page's window
  std::shared_ptr<App> app;
  std::shared_ptr<Responder> responder;
};

// Handles a call and returns true, or returns false without replying (the shell then answers
// "Command <name> not found").
using CommandHandler = std::function<bool(CommandCall call)>;
using WindowEventHandler = std::function<void(App& app, const Window& window, const WindowEvent& event)>;
using SetupFn = std::function<base::Result<void>(App& app)>;
using ShortcutHandler =
    std::function<void(App& app, const Shortcut& shortcut, const ShortcutEvent& event)>;
using MenuEventHandler = std::function<void(App& app, const MenuEvent& event)>;
// Receives a notification's payload as JSON text.
using EventListener = std::function<void(const std::string& payload)>;

// The plugins an application may install; facilities of a missing plugin fail when used.
struct DeepLinkPlugin {};
struct OpenerPlugin {};
struct GlobalShortcutPlugin {
  ShortcutHandler handler;  // every press and release of every registered shortcut
};
using Plugin = std::variant<DeepLinkPlugin, OpenerPlugin, GlobalShortcutPlugin>;

struct ShellConfig {
  std::vector<Plugin> plugins;  // in registration order
  CommandHandler command_handler;
  WindowEventHandler window_event_handler;
  SetupFn setup;
  // What the pages' "remote-image" addresses may fetch, and how (none set: nothing).
  RemoteImages remote_images;
  // What carries out the pages' service requests (none set: they all fail).
  ServiceRequests service_requests;
};

struct TrayIconConfig {
  std::string id;
  Menu menu;
  std::string tooltip;
  MenuEventHandler on_menu_event;
  std::optional<Image> icon;
};

// The notification the deep-link facility sends for links that arrive while the program runs;
// its payload is a JSON list of URL texts.
inline constexpr std::string_view kDeepLinkNewUrlEvent = "deep-link://new-url";
// The notification of a second start of the program, after the links it brought (if any) went
// out as kDeepLinkNewUrlEvent; payload null.
inline constexpr std::string_view kSecondStartEvent = "single-instance://second-start";
// The notification that a tray host came or went; payload true or false.
inline constexpr std::string_view kTrayHostEvent = "tray://host";

// The application handle. One per run; handlers receive it by reference and may keep a copy of
// the shared pointer that CommandCall carries. Thread-safe.
class App : public std::enable_shared_from_this<App> {
 public:
  App(std::shared_ptr<Backend> backend, ShellConfig config, Context context);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  StateRegistry& state() { return state_; }
  const Context& context() const { return context_; }
  const ShellConfig& config() const { return config_; }
  Backend& backend() { return *backend_; }
  // Whether the plugin of type P was installed.
  template <class P>
  bool has_plugin() const {
    for (const auto& plugin : config_.plugins) {
      if (std::holds_alternative<P>(plugin)) return true;
    }
    return false;
  }

  // Delivers a named event to every page and to every native listener of that name.
  base::Result<void> emit_event(std::string_view event, const nlohmann::ordered_json& payload);
  // The same with the payload given as JSON text, sent as it stands (member order kept).
  base::Result<void> emit_event_json(std::string_view event, const std::string& payload_json);
  // Native listeners; they run on the thread that emits.
  void listen_event(std::string event, EventListener listener);
  // Calls the native listeners only (the facilities' own notifications).
  void notify_listeners(std::string_view event, const std::string& payload);
  // Hands a key change of a registered shortcut to the shortcut handlers. A press while the
  // shortcut is held (the keyboard's auto-repeat) and a release of one not held are dropped, so a
  // physical press gives one press and one release.
  void shortcut_changed(const Shortcut& shortcut, ShortcutState state);

 private:
  std::shared_ptr<Backend> backend_;
  const ShellConfig config_;
  const Context context_;
  StateRegistry state_;
  base::Mutex listeners_mutex_;
  std::vector<std::pair<std::string, EventListener>> listeners_ GUARDED_BY(listeners_mutex_);
  base::Mutex shortcuts_mutex_;
  std::vector<Shortcut> held_ GUARDED_BY(shortcuts_mutex_);  // shortcuts pressed and not yet released
};

// What a backend provides. The App calls it; the core uses the free functions below.
class Backend {
 public:
  virtual ~Backend() = default;
  // Creates the context's windows, runs config.setup on the main thread, then the event loop.
  // Answers the exit code that exit_app asked for. A set-up error is fatal.
  virtual base::Result<int> run(const std::shared_ptr<App>& app) = 0;
  virtual std::optional<Window> get_window(std::string_view label) = 0;
  virtual base::Result<Window> create_window(const WindowConfig& config) = 0;
  virtual base::Result<void> emit_to_pages(std::string_view event, const std::string& payload_json) = 0;
  virtual base::Result<void> exit_app(int code) = 0;
  virtual base::Result<std::filesystem::path> app_config_dir() = 0;
  virtual base::Result<std::filesystem::path> app_cache_dir() = 0;
  virtual base::Result<void> register_shortcut(const Shortcut& shortcut) = 0;
  virtual base::Result<std::optional<std::vector<std::string>>> current_deep_links() = 0;
  virtual base::Result<void> open_in_browser(std::string_view url) = 0;
  virtual base::Result<MenuEntry> create_menu_entry(MenuEntry entry) = 0;
  virtual base::Result<Menu> create_menu(std::vector<MenuEntry> entries) = 0;
  virtual base::Result<void> create_tray_icon(TrayIconConfig config) = 0;
  // The per-user credential store's entry named `entry`: its secret, none when there is no such
  // entry, or an error when the store cannot be used. Each call returns within about a second.
  virtual base::Result<std::optional<std::string>> load_credential(std::string_view entry) = 0;
  virtual base::Result<void> store_credential(std::string_view entry, std::string_view secret) = 0;

  // What the desktop gives the program, asked from set-up on.
  // Whether the windows are X11 windows: their place is known and global keys can be grabbed.
  virtual bool x11_windows() = 0;
  // Whether a tray host shows tray icons now. Later changes reach the native listeners of
  // kTrayHostEvent.
  virtual bool tray_host_present() = 0;
  // Whether the per-user credential store's service is there (running or startable).
  virtual bool credential_store_present() = 0;
};

// Builds the application from `config` and `context` on `backend` and runs it on the calling
// thread until it exits. Answers the exit code asked for, or the error of the shell's build or run.
base::Result<int> run_shell(ShellConfig config, Context context, std::shared_ptr<Backend> backend);

// Ends the process after printing `message` to standard error (exit code 101, no dialog).
[[noreturn]] void fatal_error(std::string_view message);

// ---- The operations the core calls, under their names. ----

template <class T, class... Args>
bool manage_state(App& app, Args&&... args) {
  return app.state().manage_state<T>(std::forward<Args>(args)...);
}
template <class T>
T& get_state(App& app) {
  return app.state().get_state<T>();
}
template <class T>
T* try_get_state(App& app) {
  return app.state().try_get_state<T>();
}

inline base::Result<void> emit_event(App& app, std::string_view event, const nlohmann::ordered_json& payload) {
  return app.emit_event(event, payload);
}
inline base::Result<void> emit_event_json(App& app, std::string_view event, const std::string& payload_json) {
  return app.emit_event_json(event, payload_json);
}
inline void listen_event(App& app, std::string event, EventListener listener) {
  app.listen_event(std::move(event), std::move(listener));
}

// Decodes one named argument of `call` as T: std::string, bool, double, std::uint32_t or
// std::optional<std::string> (absent or null give none). The error text names the argument and
// the command.
template <class T>
base::Result<T> read_command_arg(const CommandCall& call, std::string_view arg);
// Sends the call's one reply; an error goes to the page as its text.
void respond_command(const CommandCall& call, const base::Result<nlohmann::ordered_json>& result);

base::Result<void> exit_app(App& app, int code);
base::Result<std::filesystem::path> app_config_dir(App& app);
base::Result<std::filesystem::path> app_cache_dir(App& app);

std::optional<Window> get_window(App& app, std::string_view label);
// Fails with a display text, also when a window with that label exists.
base::Result<Window> create_window(App& app, const WindowConfig& config);
const std::string& window_label(const Window& window);
base::Result<void> show_window(const Window& window);
base::Result<void> hide_window(const Window& window);
base::Result<void> focus_window(const Window& window);
base::Result<bool> window_is_visible(const Window& window);
base::Result<void> set_window_size(const Window& window, Size size);
base::Result<void> set_window_position(const Window& window, Position position);
base::Result<void> fit_window_size(const Window& window, LogicalSize size);
base::Result<PhysicalPosition> window_chosen_position(const Window& window);
base::Result<void> set_window_min_size(const Window& window, LogicalSize size);
base::Result<PhysicalPosition> window_outer_position(const Window& window);
base::Result<PhysicalSize> window_outer_size(const Window& window);
base::Result<double> window_scale_factor(const Window& window);
base::Result<std::optional<Monitor>> current_monitor(const Window& window);
base::Result<std::vector<Monitor>> available_monitors(const Window& window);

base::Result<MenuEntry> create_menu_item(App& app, std::string id, std::string text, bool enabled,
                                   std::optional<std::string> accelerator);
base::Result<MenuEntry> create_quit_item(App& app, std::string text);
base::Result<MenuEntry> create_separator(App& app);
base::Result<Menu> create_menu(App& app, std::vector<MenuEntry> entries);
base::Result<void> create_tray_icon(App& app, TrayIconConfig config);

// Parses `accelerator` ("CmdOrCtrl+Shift+B") and registers it with the system.
base::Result<void> register_shortcut(App& app, std::string_view accelerator);
// The links the program was started with, none when there were none.
base::Result<std::optional<std::vector<std::string>>> current_deep_links(App& app);
base::Result<void> open_in_browser(App& app, std::string_view url);

// The application's entry in the per-user credential store, named by the application
// identifier: its secret, or none when there is none or the store cannot be used. Never waits
// much longer than a second, so a missing or locked store cannot hold the caller.
std::optional<std::string> load_credential(App& app);
// Writes (or replaces) that entry; fails when the store refuses or does not answer in time.
base::Result<void> store_credential(App& app, std::string_view secret);

inline bool x11_windows(App& app) { return app.backend().x11_windows(); }
inline bool tray_host_present(App& app) { return app.backend().tray_host_present(); }
inline bool credential_store_present(App& app) { return app.backend().credential_store_present(); }

}  // namespace qlm::shell
