/*
 * Implements the application object and the free functions the rest of the program calls. App
 * holds the backend, configuration and context. It sends each event both to in-process listeners
 * and to the pages, and tracks which global shortcuts are held, so that plugin handlers see each
 * press and release once. Most free functions forward to the backend or to a window; some first
 * check that the matching plugin is configured or that a window label is free. run_shell builds
 * the App and hands control to the backend's run loop.
 */
#include "shell/shell.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "shell/accelerator.h"

namespace qlm::shell {

App::App(std::shared_ptr<Backend> backend, ShellConfig config, Context context)
    : backend_(std::move(backend)), config_(std::move(config)), context_(std::move(context)) {}

base::Result<void> App::emit_event(std::string_view event, const nlohmann::ordered_json& payload) {
  // Compact output with no indentation; invalid UTF-8 is replaced rather than making dump throw.
  std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Listeners hear the event before the pages do, and they hear it even when emitting to the pages
  // then fails.
  notify_listeners(event, text);
  return backend_->emit_to_pages(event, text);
}

// The payload is passed on as given and is not parsed or checked as JSON here.
base::Result<void> App::emit_event_json(std::string_view event, const std::string& payload_json) {
  notify_listeners(event, payload_json);
  return backend_->emit_to_pages(event, payload_json);
}

void App::listen_event(std::string event, EventListener listener) {
  base::MutexLock lock(listeners_mutex_);
  listeners_.emplace_back(std::move(event), std::move(listener));
}

void App::notify_listeners(std::string_view event, const std::string& payload) {
  std::vector<EventListener> matching;
  {
    base::MutexLock lock(listeners_mutex_);
    for (const auto& [name, listener] : listeners_) {
      // Names compare exactly; several listeners on one name are each called, in registration
      // order.
      if (name == event) matching.push_back(listener);
    }
  }
  // Called without the lock, so a listener may register further listeners.
  for (const auto& listener : matching) listener(payload);
}

void App::shortcut_changed(const Shortcut& shortcut, ShortcutState state) {
  {
    base::MutexLock lock(shortcuts_mutex_);
    auto held = std::find(held_.begin(), held_.end(), shortcut);
    // A second kPressed for a held shortcut, or a kReleased for one not held, returns here, so
    // handlers see each change once.
    if ((state == ShortcutState::kPressed) == (held != held_.end())) return;
    if (state == ShortcutState::kPressed) {
      held_.push_back(shortcut);
    } else {
      held_.erase(held);
    }
  }
  // Handlers run after the lock is released, so a handler that re-enters shortcut_changed does not
  // block on shortcuts_mutex_; every GlobalShortcutPlugin with a handler is called.
  for (const auto& plugin : config_.plugins) {
    if (const auto* shortcuts = std::get_if<GlobalShortcutPlugin>(&plugin); shortcuts && shortcuts->handler) {
      shortcuts->handler(*this, shortcut, ShortcutEvent{state});
    }
  }
}

base::Result<int> run_shell(ShellConfig config, Context context, std::shared_ptr<Backend> backend) {
  auto app = std::make_shared<App>(backend, std::move(config), std::move(context));
  // The App goes to run in a shared_ptr, and the result of run is the shell's result.
  return backend->run(app);
}

void fatal_error(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // _Exit ends the process at once with status 101, without atexit handlers or static destructors,
  // which is why stderr is flushed by hand first.
  std::_Exit(101);
}

base::Result<void> exit_app(App& app, int code) { return app.backend().exit_app(code); }
base::Result<std::filesystem::path> app_config_dir(App& app) { return app.backend().app_config_dir(); }
base::Result<std::filesystem::path> app_cache_dir(App& app) { return app.backend().app_cache_dir(); }

std::optional<Window> get_window(App& app, std::string_view label) {
  return app.backend().get_window(label);
}
base::Result<Window> create_window(App& app, const WindowConfig& config) {
  // A duplicate label is refused before the backend is asked to create anything.
  if (app.backend().get_window(config.label)) {
    return base::Error{"a window with the label `" + config.label + "` already exists"};
  }
  return app.backend().create_window(config);
}
const std::string& window_label(const Window& window) { return window->label(); }
base::Result<void> show_window(const Window& window) { return window->show(); }
base::Result<void> hide_window(const Window& window) { return window->hide(); }
base::Result<void> focus_window(const Window& window) { return window->focus(); }
base::Result<bool> window_is_visible(const Window& window) { return window->is_visible(); }
base::Result<void> set_window_size(const Window& window, Size size) { return window->set_size(size); }
base::Result<void> fit_window_size(const Window& window, LogicalSize size) { return window->fit_size(size); }
base::Result<PhysicalPosition> window_chosen_position(const Window& window) { return window->chosen_position(); }
base::Result<void> set_window_position(const Window& window, Position position) {
  return window->set_position(position);
}
base::Result<void> set_window_min_size(const Window& window, LogicalSize size) { return window->set_min_size(size); }
base::Result<PhysicalPosition> window_outer_position(const Window& window) {
  return window->outer_position();
}
base::Result<PhysicalSize> window_outer_size(const Window& window) { return window->outer_size(); }
base::Result<double> window_scale_factor(const Window& window) { return window->scale_factor(); }
base::Result<std::optional<Monitor>> current_monitor(const Window& window) {
  return window->current_monitor();
}
base::Result<std::vector<Monitor>> available_monitors(const Window& window) {
  return window->available_monitors();
}

base::Result<MenuEntry> create_menu_item(App& app, std::string id, std::string text, bool enabled,
                                   std::optional<std::string> accelerator) {
  return app.backend().create_menu_entry(
      MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)});
}
base::Result<MenuEntry> create_quit_item(App& app, std::string text) {
  return app.backend().create_menu_entry(PredefinedQuit{std::move(text)});
}
base::Result<MenuEntry> create_separator(App& app) {
  return app.backend().create_menu_entry(Separator{});
}
base::Result<Menu> create_menu(App& app, std::vector<MenuEntry> entries) {
  return app.backend().create_menu(std::move(entries));
}
base::Result<void> create_tray_icon(App& app, TrayIconConfig config) {
  return app.backend().create_tray_icon(std::move(config));
}

base::Result<void> register_shortcut(App& app, std::string_view accelerator) {
  // The plugin is checked before parsing, so a bad accelerator without the plugin reports the
  // missing plugin.
  if (!app.has_plugin<GlobalShortcutPlugin>()) return base::Error{"the global shortcut plugin is not installed"};
  auto shortcut = parse_accelerator(accelerator);
  if (!shortcut) return shortcut.error();
  return app.backend().register_shortcut(*shortcut);
}

base::Result<std::optional<std::vector<std::string>>> current_deep_links(App& app) {
  if (!app.has_plugin<DeepLinkPlugin>()) return base::Error{"the deep-link plugin is not installed"};
  return app.backend().current_deep_links();
}

base::Result<void> open_in_browser(App& app, std::string_view url) {
  if (!app.has_plugin<OpenerPlugin>()) return base::Error{"the opener plugin is not installed"};
  return app.backend().open_in_browser(url);
}

std::optional<std::string> load_credential(App& app) {
  auto found = app.backend().load_credential(app.context().identifier);
  // Any load error becomes none, so callers cannot tell a missing credential from a failed read.
  if (!found) return std::nullopt;
  return std::move(found.value());
}

base::Result<void> store_credential(App& app, std::string_view secret) {
  // Stored under the context's identifier, the same key that load_credential reads.
  return app.backend().store_credential(app.context().identifier, secret);
}

}  // namespace qlm::shell
