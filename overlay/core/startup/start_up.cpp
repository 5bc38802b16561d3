#include "startup/start_up.h"

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "card_art/card_art.h"
#include "commands/commands.h"
#include "startup/context.h"
#include "deep_links/deep_links.h"
#include "base/locked.h"
#include "windows/active_comp.h"
#include "events/history.h"
#include "events/snapshot.h"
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
}  // namespace

void on_window_event(shell::App& app, const shell::Window& window, const shell::WindowEvent& event) {
  settings::on_main_window_event(app, window, event);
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
  shell::manage_state<base::Locked<GameState>>(app, GameState{});
  shell::manage_state<base::Locked<GameHistory>>(app, GameHistory{});
  shell::manage_state<base::Locked<ActiveComp>>(app, ActiveComp{});

  // Before any link is handled: a second instance, whose shortcut is refused, ends here and
  // stores no token.
  if (auto registered = shell::register_shortcut(app, kToggleShortcut); !registered) return registered;

  // Links that arrive while the program runs, then those it was started with.
  auto handle = app.shared_from_this();
  shell::listen_event(app, std::string(shell::kDeepLinkNewUrlEvent),
                      [handle](const std::string& payload) { on_deep_link_event(*handle, payload); });
  if (auto links = shell::current_deep_links(app); links && links.value()) {
    for (const auto& url : *links.value()) handle_deep_link(app, url);
  }

  // After the start links, so that a token they bring is stored before the page asks for it; the
  // window becomes visible already at its restored frame, and takes no focus.
  if (auto main = shell::get_window(app, "main")) {
    settings::restore_main_frame(app, *main);
    (void)shell::show_window(*main);
  }

  auto show = shell::create_menu_item(app, "show", "Show Overlay  (\u2318\u21e7B)", true, std::nullopt);
  if (!show) return show.error();
  auto reset = shell::create_menu_item(app, "reset", "Reset Window Position", true, std::nullopt);
  if (!reset) return reset.error();
  auto quit = shell::create_quit_item(app, "Quit Quillmoor");
  if (!quit) return quit.error();
  auto separator = shell::create_separator(app);
  if (!separator) return separator.error();
  auto menu = shell::create_menu(app, {show.value(), reset.value(), separator.value(), quit.value()});
  if (!menu) return menu.error();
  shell::TrayIconConfig tray;
  tray.id = "main";
  tray.menu = menu.value();
  tray.tooltip = "Quillmoor";
  tray.on_menu_event = on_tray_menu_event;
  tray.icon = app.context().default_window_icon;
  if (auto created = shell::create_tray_icon(app, std::move(tray)); !created) return created;

  // Detached: it ends only with the follow loop.
  auto watcher = base::spawn_thread([handle] { run_log_watcher(handle); });
  if (!watcher) shell::fatal_error("failed to spawn thread");

  return {};
}

}  // namespace qlm_overlay
