// The GTK backend: the application's life through GtkApplication (single instance, deep links by
// "open"), the shared web context, events to pages, folders, the browser and the tray.
#include <fstream>
#include <iterator>

#include "shell/credentials.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/gtk_internal.h"
#include "base/url.h"

namespace qlm::shell::gtk {

using json = nlohmann::ordered_json;

namespace {

// The program's own arguments, as the system started it.
std::vector<std::string> command_line() {
  // /proc/self/cmdline holds the arguments separated by NUL bytes, usually with a trailing NUL.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  // For "a\0bc\0", the loop pushes "a", then "bc", and stops at start 5; the trailing NUL adds no
  // empty argument.
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::shared_ptr<Backend> make_gtk_backend() { return std::make_shared<GtkBackend>(); }

GtkBackend::GtkBackend() = default;

// The objects are released in the reverse order of their creation; the tray watch is cancelled
// before the indicator it follows.
GtkBackend::~GtkBackend() {
  if (tray_watch_ != 0) g_bus_unwatch_name(tray_watch_);
  if (tray_) g_object_unref(tray_);
  if (web_settings_) g_object_unref(web_settings_);
  if (web_context_) g_object_unref(web_context_);
  if (gtk_app_) g_object_unref(gtk_app_);
}

base::Result<int> GtkBackend::run(const std::shared_ptr<App>& app) {
  app_ = app;
  main_thread_ = std::this_thread::get_id();
  // The display backend is chosen before GTK opens a display, and the probe ends as soon as it has
  // opened one.
  choose_display_backend();
  bool opened = gtk_init_check(nullptr, nullptr);
  end_display_probe();
  if (!opened) return base::Error{"cannot open the display"};

  const std::string& id = app->context().identifier;
  // An identifier GApplication rejects becomes no id at all, and then every start runs alone.
  gtk_app_ = gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr,
                                  G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(gtk_app_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(gtk_app_, "open", G_CALLBACK(on_open), this);

  // The argv pointers point into args, which must stay alive until g_application_run returns.
  std::vector<std::string> args = command_line();
  if (args.empty()) args.push_back("quillmoor");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // emit_to_pages, exit_app and on_main read this flag from other threads to see whether queued
  // work can still run.
  loop_running_ = true;
  int status = g_application_run(G_APPLICATION(gtk_app_), static_cast<int>(args.size()), argv.data());
  loop_running_ = false;
  // started_ stays false when neither activate nor open ran in this process.
  if (!started_) {
    // Another instance was running and got our link; or the application could not start.
    if (status != 0) return base::Error{"the application did not start (status " + std::to_string(status) + ")"};
    return 0;
  }
  return exit_code_.load();
}

// The first activation starts the application. A later one comes from another start handed over to
// this instance, and is only announced to listeners.
void GtkBackend::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (!self->started_) {
    self->start_once(std::nullopt);
    return;
  }
  g_debug("started again");
  self->app_->notify_listeners(kSecondStartEvent, "null");
}

// In the second instance, files that do not yield a URI are skipped, and an open with no usable
// link starts the application just as activate does.
void GtkBackend::on_open(GApplication*, GFile** files, gint n, const gchar*, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  std::vector<std::string> links;
  for (gint i = 0; i < n; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    if (uri) links.emplace_back(uri);
    g_free(uri);
  }
  if (!self->started_) {
    self->start_once(links.empty() ? std::nullopt : std::optional(links));
    return;
  }
  std::vector<std::string> printable;
  // The log line masks each link, while listeners get the links in full as a JSON array.
  for (const auto& link : links) printable.push_back(base::mask_token(link));
  g_debug("deep links arrived: %s", json(printable).dump().c_str());
  self->app_->notify_listeners(kDeepLinkNewUrlEvent, json(links).dump());
  self->app_->notify_listeners(kSecondStartEvent, "null");
}

void GtkBackend::start_once(std::optional<std::vector<std::string>> links) {
  started_ = true;
  // The hold keeps the application running when no window is open, until exit_app quits it.
  g_application_hold(G_APPLICATION(gtk_app_));
  start_links_ = std::move(links);
  const Context& context = app_->context();

  // An address with no origin is fatal: the app-page and navigation checks depend on it.
  page_base_ = shell::page_base(context);
  auto origin = base::origin_of(page_base_);
  if (!origin) fatal_error("the pages' address has no origin: " + page_base_);
  page_origin_ = std::move(*origin);
  page_origin_text_ = page_origin_.text();

  web_context_ = webkit_web_context_new();
  // Local pages only: no back-forward or large resource caches to keep.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  web_settings_ = webkit_settings_new();
  // Software rendering without compositing: much less memory for a small overlay.
  webkit_settings_set_hardware_acceleration_policy(web_settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_javascript(web_settings_, TRUE);
  // The asset scope exists only when the asset protocol is enabled; APPCACHE and APPCONFIG are
  // defined only for the folders that resolve.
  if (context.security.asset_protocol) {
    std::map<std::string, std::filesystem::path> variables;
    if (auto cache = app_cache_dir()) variables["APPCACHE"] = cache.value();
    if (auto config = app_config_dir()) variables["APPCONFIG"] = config.value();
    asset_scope_ = std::make_unique<AssetScope>(context.security.asset_scope_allow,
                                                context.security.asset_scope_deny, variables);
  }
  // The schemes are registered on the context before any view loads a page from it.
  register_app_scheme(*this, web_context_);
  register_asset_scheme(*this, web_context_);
  register_remote_image_scheme(*this, web_context_);

  // started_ is already true here and this is the main thread, so create_window runs its body
  // directly. Any failure is fatal, and the setup hook runs only after every configured window
  // exists.
  for (const auto& window : context.windows) {
    auto created = create_window(window);
    if (!created) fatal_error("failed to create window " + window.label + ": " + created.error().message);
  }
  if (const auto& setup = app_->config().setup) {
    auto result = setup(*app_);
    if (!result) fatal_error("Failed to setup app: " + result.error().message);
  }
}

// windows_ is ordered by label, so this is the view of the first label whose window has one.
WebKitWebView* GtkBackend::first_view() const {
  base::MutexLock lock(windows_mutex_);
  for (const auto& [label, window] : windows_) {
    if (window->view()) return window->view();
  }
  return nullptr;
}

std::optional<Window> GtkBackend::get_window(std::string_view label) {
  base::MutexLock lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return Window(it->second);
}

// The windows are copied under the lock and handled after it is released, so GTK calls never run
// while the mutex is held.
void GtkBackend::fresh_paint_all_but(const std::string& label) {
  std::vector<std::shared_ptr<GtkWebWindow>> others;
  {
    base::MutexLock lock(windows_mutex_);
    for (const auto& [other, window] : windows_) {
      if (other != label) others.push_back(window);
    }
  }
  for (const auto& window : others) {
    // Destroyed or hidden windows are skipped.
    if (window->alive() && gtk_widget_get_visible(GTK_WIDGET(window->gtk_window()))) {
      g_debug("window %s: repainted for window %s", window->label().c_str(), label.c_str());
      window->schedule_fresh_paint();
    }
  }
}

void GtkBackend::forget_window(const std::string& label) {
  base::MutexLock lock(windows_mutex_);
  windows_.erase(label);
}

base::Result<Window> GtkBackend::create_window(const WindowConfig& config) {
  // The window enters windows_ before build() and leaves it again if build fails. While it is
  // being built its view is still null, so first_view() skips it.
  return on_main<Window>(*this, [this, config]() -> base::Result<Window> {
    if (!started_) return base::Error{"the application has not started"};
    if (get_window(config.label)) return base::Error{"a window with the label `" + config.label + "` already exists"};
    auto window = std::make_shared<GtkWebWindow>(*this, config.label);
    {
      base::MutexLock lock(windows_mutex_);
      windows_.emplace(config.label, window);
    }
    auto built = window->build(config);
    if (!built) {
      forget_window(config.label);
      return built.error();
    }
    gtk_application_add_window(gtk_app_, window->gtk_window());
    return Window(window);
  });
}

// Fails only before the loop runs or after it ends. On the main thread the message goes out at
// once; otherwise a copy of the message is queued on the default main context.
base::Result<void> GtkBackend::emit_to_pages(std::string_view event, const std::string& payload_json) {
  if (!loop_running_) return base::Error{"the event loop is not running"};
  std::string message = page_event(event, payload_json);
  auto deliver = [this, message] {
    std::vector<std::shared_ptr<GtkWebWindow>> windows;
    {
      base::MutexLock lock(windows_mutex_);
      for (const auto& [label, window] : windows_) windows.push_back(window);
    }
    for (const auto& window : windows) window->post_to_page(message);
  };
  if (on_main_thread()) {
    deliver();
    return {};
  }
  // The destroy notify deletes the job whether or not it ever ran.
  auto* job = new std::function<void()>(std::move(deliver));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  return {};
}

base::Result<void> GtkBackend::exit_app(int code) {
  if (!loop_running_ || !gtk_app_) return base::Error{"the event loop is not running"};
  // The code is stored before the quit is queued, so run() returns it once g_application_run ends.
  exit_code_ = code;
  GApplication* gapp = G_APPLICATION(gtk_app_);
  // g_main_context_invoke queues the quit on the default context from any thread, or runs it
  // directly on the thread that owns that context.
  g_main_context_invoke(
      nullptr,
      [](gpointer d) -> gboolean {
        g_application_quit(G_APPLICATION(d));
        return G_SOURCE_REMOVE;
      },
      gapp);
  return {};
}

// The folder is the user's configuration folder joined with the application identifier; an empty
// identifier or base gives an error.
base::Result<std::filesystem::path> GtkBackend::app_config_dir() {
  const std::string& id = app_->context().identifier;
  const char* base = g_get_user_config_dir();
  if (id.empty() || base == nullptr || *base == '\0') return base::Error{"unknown path"};
  return std::filesystem::path(base) / id;
}

base::Result<std::filesystem::path> GtkBackend::app_cache_dir() {
  const std::string& id = app_->context().identifier;
  const char* base = g_get_user_cache_dir();
  if (id.empty() || base == nullptr || *base == '\0') return base::Error{"unknown path"};
  return std::filesystem::path(base) / id;
}

// The Secret Service calls run on their own main context, so they work on any thread and
// before or inside the main loop alike.
base::Result<std::optional<std::string>> GtkBackend::load_credential(std::string_view entry) {
  return secret_service_lookup(entry);
}

base::Result<void> GtkBackend::store_credential(std::string_view entry, std::string_view secret) {
  return secret_service_store(entry, secret);
}

// Only the links of the open that started the application are kept; later links reach listeners as
// events.
base::Result<std::optional<std::vector<std::string>>> GtkBackend::current_deep_links() {
  if (!started_) return base::Error{"the application has not started"};
  return start_links_;
}

base::Result<void> GtkBackend::open_in_browser(std::string_view url) {
  // The URL is copied because the string_view may not outlive the call on the main thread.
  std::string address(url);
  return on_main<void>(*this, [address]() -> base::Result<void> {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
      std::string text = error ? error->message : "failed to open " + address;
      if (error) g_error_free(error);
      return base::Error{text};
    }
    return {};
  });
}

base::Result<MenuEntry> GtkBackend::create_menu_entry(MenuEntry entry) {
  // Only a MenuItem needs an id; every other kind of entry passes through unchanged.
  if (const auto* item = std::get_if<MenuItem>(&entry); item && item->id.empty()) {
    return base::Error{"a menu item needs an id"};
  }
  return entry;
}

base::Result<Menu> GtkBackend::create_menu(std::vector<MenuEntry> entries) { return Menu{std::move(entries)}; }

base::Result<void> GtkBackend::create_tray_icon(TrayIconConfig config) {
  return on_main<void>(*this, [this, config]() -> base::Result<void> {
    auto tray = build_tray(*this, config, menu_ids_);
    if (!tray) return tray.error();
    // A new icon replaces and releases the old one, and its handler replaces the previous handler.
    if (tray_) g_object_unref(tray_);
    tray_ = tray.value();
    menu_handler_ = config.on_menu_event;
    // Once, after the first icon: the watch serves every icon after it.
    if (tray_watch_ == 0) watch_tray_host();
    return {};
  });
}

void GtkBackend::menu_activated(const std::string& id) {
  if (menu_handler_) menu_handler_(*app_, MenuEvent{id});
}

bool GtkBackend::is_app_page(std::string_view uri) const { return shell::is_app_page(page_origin_, uri); }

bool GtkBackend::navigation_allowed(std::string_view uri) const {
  // Besides the application's own pages, only the two blank documents may be loaded.
  return is_app_page(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace qlm::shell::gtk
