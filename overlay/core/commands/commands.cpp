#include "commands/commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "card_art/card_art.h"
#include "deep_links/deep_links.h"
#include "desktop/desktop_report.h"
#include "windows/side_windows.h"
#include "events/watcher.h"
#include "qlm_deployment.h"
#include "windows/frame.h"
#include "settings/settings_store.h"
#include "base/tasks.h"
#include "base/text.h"

namespace qlm_overlay {

namespace shell = qlm::shell;
namespace base = qlm::base;
using json = nlohmann::ordered_json;
using Reply = base::Result<json>;

namespace {

Reply null_reply() { return json(nullptr); }

Reply from(const base::Result<void>& result) {
  if (!result) return result.error();
  return null_reply();
}

// The calling page's window; only a call from outside a web view has none.
base::Result<shell::Window> read_window(const shell::CommandCall& call) {
  if (!call.window) {
    return base::Error{"invalid args `window` for command `" + call.name +
                        "`: the call did not come from a web-view window"};
  }
  return call.window;
}

Reply open_page(shell::App& app, std::string_view path) {
  return from(shell::open_in_browser(app, std::string(service_web_base) + std::string(path)));
}

// A body that needs only the calling window.
template <void (*Body)(shell::App&, const shell::Window&)>
Reply with_window(const shell::CommandCall& call, shell::App& app) {
  auto window = read_window(call);
  if (!window) return window.error();
  Body(app, window.value());
  return null_reply();
}

// The ranges in which the settings view offers opacity and UI scale. A value outside them (only a
// page other than the settings view sends one) is stored as the page would use it: clamped, a
// value that is no finite number taken as 1 first.
struct SettingRange {
  double min;
  double max;
};
constexpr SettingRange kOpacityRange{0.5, 1.0};
constexpr SettingRange kUiScaleRange{0.9, 1.3};

double as_the_page_uses(double value, SettingRange range) {
  return std::clamp(std::isfinite(value) ? value : 1.0, range.min, range.max);
}

using Body = std::function<Reply(const shell::CommandCall&, shell::App&)>;

// Every command but card_art_path: they finish on the main thread, each answering its one reply.
// Arguments are decoded in the order listed; the first that fails is the reply, and nothing has
// changed.
const std::map<std::string, Body, std::less<>>& bodies() {
  static const std::map<std::string, Body, std::less<>> table = {
      {"quit_app",
       [](const shell::CommandCall&, shell::App& app) -> Reply {
         if (!shell::exit_app(app, 0)) {
           // The loop is gone and cannot end the program; end it here, without a reply.
           std::fflush(nullptr);
           std::_Exit(0);
         }
         return null_reply();
       }},
      {"reset_frame", with_window<settings::reset_frame>},
      {"get_settings",
       [](const shell::CommandCall&, shell::App& app) -> Reply { return settings::settings_reply(settings::get_settings(app)); }},
      {"set_settings",
       [](const shell::CommandCall& call, shell::App& app) -> Reply {
         auto opacity = shell::read_command_arg<double>(call, "opacity");
         if (!opacity) return opacity.error();
         auto font_scale = shell::read_command_arg<double>(call, "fontScale");
         if (!font_scale) return font_scale.error();
         settings::set_settings(app, as_the_page_uses(opacity.value(), kOpacityRange),
                                as_the_page_uses(font_scale.value(), kUiScaleRange));
         return null_reply();
       }},
      {"open_account", [](const shell::CommandCall&, shell::App& app) { return open_page(app, "/account"); }},
      {"get_sync_config",
       [](const shell::CommandCall&, shell::App& app) -> Reply { return settings::sync_config_reply(settings::get_sync_config(app)); }},
      {"open_live_lobby", [](const shell::CommandCall&, shell::App& app) { return open_page(app, "/lobby/live"); }},
      {"set_sync_enabled",
       [](const shell::CommandCall& call, shell::App& app) -> Reply {
         auto enabled = shell::read_command_arg<bool>(call, "enabled");
         if (!enabled) return enabled.error();
         settings::set_sync_enabled(app, enabled.value());
         return null_reply();
       }},
      {"open_comp_window",
       [](const shell::CommandCall& call, shell::App& app) -> Reply {
         auto slug = shell::read_command_arg<std::string>(call, "slug");
         if (!slug) return slug.error();
         return from(open_comp_window(app, slug.value()));
       }},
      {"open_pool_window",
       [](const shell::CommandCall&, shell::App& app) -> Reply { return from(open_pool_window(app)); }},
      {"get_desktop_report",
       [](const shell::CommandCall&, shell::App& app) -> Reply {
         auto* desktop = shell::try_get_state<SharedDesktopReport>(app);
         if (desktop == nullptr) return base::Error{"the desktop is not known yet"};
         return desktop->with([](const DesktopReport& report) { return desktop_report_json(report); });
       }},
      {"get_game_snapshot",
       [](const shell::CommandCall&, shell::App& app) -> Reply { return game_state_json(get_game_snapshot(app)); }},
      {"get_game_history",
       [](const shell::CommandCall&, shell::App& app) -> Reply { return get_game_history(app); }},
      {"set_overlay_token",
       [](const shell::CommandCall& call, shell::App& app) -> Reply {
         auto token = shell::read_command_arg<std::string>(call, "token");
         if (!token) return token.error();
         std::string trimmed = base::trim_white_space(token.value());
         if (trimmed.empty()) return base::Error{"empty token"};
         if (!settings::is_valid_overlay_token(trimmed)) return base::Error{"invalid token"};
         settings::store_overlay_token(app, std::move(trimmed));
         (void)shell::emit_event(app, kConnectedEvent, nullptr);
         return null_reply();
       }},
      {"get_log_state",
       [](const shell::CommandCall&, shell::App& app) -> Reply { return log_state_json(get_log_state(app)); }},
      {"get_link_prompt",
       [](const shell::CommandCall&, shell::App& app) -> Reply {
         return link_prompt_json(current_link_prompt(app));
       }},
      {"answer_link_prompt",
       [](const shell::CommandCall& call, shell::App& app) -> Reply {
         auto connect = shell::read_command_arg<bool>(call, "connect");
         if (!connect) return connect.error();
         answer_link_prompt(app, connect.value());
         return null_reply();
       }},
      {"end_hero_pick_layout", with_window<settings::end_hero_pick_layout>},
      {"close_overlay_window", with_window<close_overlay_window>},
      {"begin_hero_pick_layout", with_window<settings::begin_hero_pick_layout>},
  };
  return table;
}

}  // namespace

bool dispatch_command(shell::CommandCall call) {
  if (call.name == "card_art_path") {
    // Downloads must not hold the main thread: the task decodes, answers and replies itself.
    base::spawn_async_task(card_art_path(std::move(call)));
    return true;
  }
  const auto& table = bodies();
  auto body = table.find(call.name);
  if (body == table.end()) return false;
  shell::respond_command(call, body->second(call, *call.app));
  return true;
}

}  // namespace qlm_overlay
