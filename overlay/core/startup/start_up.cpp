#include "startup/start_up.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "card_art/card_art.h"
#include "net/service_proxy.h"
#include "commands/commands.h"
#include "startup/context.h"
#include "deep_links/deep_links.h"
#include "base/locked.h"
#include "windows/active_comp.h"
#include "events/history.h"
#include "events/snapshot.h"
#include "desktop/desktop_report.h"
#include "desktop/tray_and_shortcut.h"
#include "events/watcher.h"
#include "windows/frame.h"
#include "settings/settings_store.h"
#include "base/threads.h"

namespace qlm_overlay {

namespace shell = qlm::shell;
namespace base = qlm::base;

namespace {
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

void update_desktop_report(shell::App& app, const std::function<void(DesktopReport&)>& change) {
  auto& desktop = shell::get_state<SharedDesktopReport>(app);
  const auto payload = desktop.with([&](DesktopReport& report) -> std::optional<nlohmann::ordered_json> {
    const DesktopReport before = report;
    change(report);
    if (report == before) return std::nullopt;
    return desktop_report_json(report);
  });
  if (payload) (void)shell::emit_event(app, kDesktopEvent, *payload);
}

// The tray menu and icon; false when either cannot be made.
bool build_tray(shell::App& app) {
  auto show = shell::create_menu_item(app, "show", std::string("Show Overlay  (") + kToggleShortcutLabel + ")", true,
                                      std::nullopt);
  if (!show) return false;
  auto reset = shell::create_menu_item(app, "reset", "Reset Window Position", true, std::nullopt);
  if (!reset) return false;
  auto quit = shell::create_quit_item(app, "Quit Quillmoor");
  if (!quit) return false;
  auto separator = shell::create_separator(app);
  if (!separator) return false;
  auto menu = shell::create_menu(app, {show.value(), reset.value(), separator.value(), quit.value()});
  if (!menu) return false;
  shell::TrayIconConfig tray;
  tray.id = "main";
  tray.menu = menu.value();
  tray.tooltip = "Quillmoor";
  tray.on_menu_event = on_tray_menu_event;
  tray.icon = app.context().default_window_icon;
  return shell::create_tray_icon(app, std::move(tray)).ok();
}

}  // namespace

void on_window_event(shell::App& app, const shell::Window& window, const shell::WindowEvent& event) {
  // Window events reach the frame writer only where the window's frame can be read: elsewhere the
  // compositor places the window, and storing what the program reads would move it at next start.
  auto* desktop = shell::try_get_state<SharedDesktopReport>(app);
  // Until a report says otherwise, X11.
  const bool x11 = desktop == nullptr || desktop->with([](const DesktopReport& report) { return report.x11; });
  if (x11) settings::on_main_window_event(app, window, event);
  if (!std::holds_alternative<shell::WindowPageEnded>(event) || shell::window_label(window) != "main") return;
  // The page that began the hero-pick layout is gone and cannot end it; a page that comes back
  // into the hero pick begins it again.
  if (auto* persist = shell::try_get_state<settings::FramePersist>(app); persist && !persist->value.load()) {
    settings::end_hero_pick_layout(app, window);
  }
}

shell::ShellConfig shell_config() {
  shell::ShellConfig config;
  config.plugins.resize(3);
  config.plugins[0].emplace<shell::DeepLinkPlugin>();
  config.plugins[1].emplace<shell::OpenerPlugin>();
  config.plugins[2].emplace<shell::GlobalShortcutPlugin>().handler = on_toggle_shortcut;
  config.command_handler = dispatch_command;
  config.window_event_handler = on_window_event;
  config.setup = setup_app;
  config.remote_images = page_picture_sources();
  config.service_requests = service_requests();
  return config;
}

void run(std::shared_ptr<shell::Backend> backend) {
  shell::ShellConfig config = shell_config();
  auto context = base::run_on_thread<shell::Context>(kContextStack, build_app_context);
  if (!context) shell::fatal_error("unable to create thread with 8MiB stack");
  auto result = shell::run_shell(std::move(config), std::move(*context), std::move(backend));
  if (!result) shell::fatal_error("error while running application: " + result.error().message);
  if (result.value() != 0) {
    std::fflush(nullptr);
    std::_Exit(result.value());
  }
}

base::Result<void> setup_app(shell::App& app) {
  // The shared values, all in place before any handler can look them up.
  shell::manage_state<settings::Store>(app, settings::load_settings(app));
  shell::manage_state<settings::FrameWriterSender>(app, settings::start_frame_writer(app.shared_from_this()));
  shell::manage_state<settings::FramePersist>(app, true);
  shell::manage_state<settings::MainMonitor>(app);
  shell::manage_state<base::Locked<GameState>>(app, GameState{});
  shell::manage_state<base::Locked<LogState>>(app, LogState{});
  shell::manage_state<base::Locked<GameHistory>>(app, GameHistory{});
  shell::manage_state<base::Locked<ActiveComp>>(app, ActiveComp{});
  shell::manage_state<base::Locked<LinkPrompt>>(app, LinkPrompt{});

  // What the desktop gives. The hotkey is one way among three to show the overlay (the tray and
  // a second start are the others), so a desktop without it still starts.
  DesktopReport found;
  found.x11 = shell::x11_windows(app);
  found.credential_store = shell::credential_store_present(app);
  if (!shell::register_shortcut(app, kToggleShortcut)) {
    found.hotkey = found.x11 ? HotkeyState::kRefused : HotkeyState::kNoX11;
  }
  shell::manage_state<SharedDesktopReport>(app, found);

  // Links that arrive while the program runs, then those it was started with. A second start
  // (the program runs once per session) brings the running overlay to the front after its links.
  auto handle = app.shared_from_this();
  shell::listen_event(app, std::string(shell::kDeepLinkNewUrlEvent),
                      [handle](const std::string& payload) { on_deep_link_event(*handle, payload); });
  shell::listen_event(app, std::string(shell::kSecondStartEvent), [handle](const std::string&) { show_overlay(*handle); });
  if (auto links = shell::current_deep_links(app); links && links.value()) {
    std::vector<qlm::base::Url> urls;
    for (const auto& text : *links.value()) {
      if (auto url = qlm::base::parse_url(text)) urls.push_back(std::move(url.value()));
    }
    handle_deep_links(app, urls);
  }

  // After the start links, so that a token they bring is stored before the page asks for it; the
  // window becomes visible already at its restored frame, and takes no focus.
  if (auto main = shell::get_window(app, "main")) {
    settings::restore_main_frame(app, *main);
    (void)shell::show_window(*main);
  }

  // A host that starts later shows the icon made now; the report follows it.
  shell::listen_event(app, std::string(shell::kTrayHostEvent), [handle](const std::string& payload) {
    update_desktop_report(*handle, [&](DesktopReport& report) {
      if (report.tray != TrayState::kFailed) report.tray = payload == "true" ? TrayState::kShown : TrayState::kNoHost;
    });
  });
  bool tray_made = build_tray(app);
  bool host = shell::tray_host_present(app);
  update_desktop_report(app, [&](DesktopReport& report) {
    report.tray = !tray_made ? TrayState::kFailed : host ? TrayState::kShown : TrayState::kNoHost;
  });
  const auto lines = shell::get_state<SharedDesktopReport>(app).with(
      [](const DesktopReport& report) { return desktop_report_lines(report); });
  for (const auto& line : lines) std::fprintf(stderr, "quillmoor: %s\n", line.c_str());
  std::fflush(stderr);

  // Detached: it ends only with the follow loop.
  auto watcher = base::spawn_thread([handle] { run_log_watcher(handle); });
  if (!watcher) shell::fatal_error("failed to spawn thread");

  return {};
}

}  // namespace qlm_overlay
