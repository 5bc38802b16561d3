#include "lib/commands.h"

#include "card_art.h"

#include <cstdlib>
#include <functional>
#include <map>

#include "lib/registered_state.h"
#include "snapshot.h"
#include "qlm_deployment.h"
#include "settings/frame.h"
#include "settings/settings_store.h"
#include "shell/tasks.h"

namespace qlm_overlay {

namespace shell = qlm::shell;
using nlohmann::json;
using Reply = shell::Result<json>;

namespace {

template <class T>
json optional_json(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

Reply ok_null() { return json(nullptr); }

// Length of the White_Space character starting at `s[i]`, or 0.
std::size_t white_space_at(const std::string& s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && byte(1) == 0x80 &&
      (byte(2) <= 0x8A || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string trim_white_space(const std::string& s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t n = white_space_at(s, start);
    if (n == 0) break;
    start += n;
  }
  std::size_t end = start;  // one past the last non-white character
  for (std::size_t i = start; i < s.size();) {
    std::size_t n = white_space_at(s, i);
    if (n == 0) {
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
      end = i;
    } else {
      i += n;
    }
  }
  return s.substr(start, end - start);
}

Reply open_page(shell::App& app, const char* path) {
  auto opened = shell::open_in_browser(app, std::string(service_web_base) + path);
  if (!opened) return opened.error();
  return ok_null();
}

// Each body answers the call's reply; the map holds the fifteen that finish on the main thread.
using Body = std::function<Reply(const shell::CommandCall&, shell::App&)>;

const std::map<std::string, Body, std::less<>>& bodies() {
  static const std::map<std::string, Body, std::less<>> table = {
      {"quit_app",
       [](const shell::CommandCall&, shell::App& app) -> Reply {
         if (!shell::exit_app(app, 0)) std::_Exit(0);
         return ok_null();
       }},
      {"reset_frame", [](const shell::CommandCall&, shell::App&) { return ok_null(); }},
      {"get_settings",
       [](const shell::CommandCall&, shell::App& app) -> Reply {
         auto& store = shell::get_state<settings::Store>(app);
         settings::Settings copy;
         {
           std::lock_guard lock(store.mutex);
           copy = store.settings;
         }
         return json::parse(settings::serialize_settings(copy));
       }},
      {"set_settings",
       [](const shell::CommandCall& call, shell::App& app) -> Reply {
         auto opacity = shell::read_command_arg<double>(call, "opacity");
         if (!opacity) return opacity.error();
         auto font_scale = shell::read_command_arg<double>(call, "fontScale");
         if (!font_scale) return font_scale.error();
         auto& store = shell::get_state<settings::Store>(app);
         std::lock_guard lock(store.mutex);
         store.settings.opacity = opacity.value();
         store.settings.font_scale = font_scale.value();
         return ok_null();
       }},
      {"open_account", [](const shell::CommandCall&, shell::App& app) { return open_page(app, "/account"); }},
      {"get_sync_config",
       [](const shell::CommandCall&, shell::App& app) -> Reply {
         auto& store = shell::get_state<settings::Store>(app);
         std::lock_guard lock(store.mutex);
         return json{{"token", optional_json(store.settings.overlay_token)},
                     {"enabled", store.settings.sync_enabled}};
       }},
      {"open_live_lobby",
       [](const shell::CommandCall&, shell::App& app) { return open_page(app, "/lobby/live"); }},
      {"set_sync_enabled",
       [](const shell::CommandCall& call, shell::App& app) -> Reply {
         auto enabled = shell::read_command_arg<bool>(call, "enabled");
         if (!enabled) return enabled.error();
         auto& store = shell::get_state<settings::Store>(app);
         std::lock_guard lock(store.mutex);
         store.settings.sync_enabled = enabled.value();
         return ok_null();
       }},
      {"open_comp_window",
       [](const shell::CommandCall& call, shell::App&) -> Reply {
         auto slug = shell::read_command_arg<std::string>(call, "slug");
         if (!slug) return slug.error();
         return shell::Error{"the comp window is not available yet"};
       }},
      {"open_pool_window",
       [](const shell::CommandCall&, shell::App&) -> Reply {
         return shell::Error{"the minion-pool window is not available yet"};
       }},
      {"get_game_snapshot",
       [](const shell::CommandCall&, shell::App& app) -> Reply {
         GameState copy;
         {
           auto& cell = shell::get_state<Locked<GameState>>(app);
           std::lock_guard lock(cell.mutex);
           copy = cell.value;
         }
         {
           auto& comp = shell::get_state<Locked<ActiveComp>>(app);
           std::lock_guard lock(comp.mutex);
           copy.active_comp = comp.value.slug;
         }
         return json::parse(serialize_game_state(copy));
       }},
      {"set_overlay_token",
       [](const shell::CommandCall& call, shell::App& app) -> Reply {
         auto token = shell::read_command_arg<std::string>(call, "token");
         if (!token) return token.error();
         std::string trimmed = trim_white_space(token.value());
         if (trimmed.empty()) return shell::Error{"empty token"};
         {
           // Kept in memory only until the settings file and the credential store land.
           auto& store = shell::get_state<settings::Store>(app);
           std::lock_guard lock(store.mutex);
           store.settings.overlay_token = trimmed;
           store.settings.sync_enabled = true;
         }
         (void)shell::emit_event(app, "qlm://connected", nullptr);
         return ok_null();
       }},
      {"end_hero_pick_layout",
       [](const shell::CommandCall&, shell::App& app) -> Reply {
         shell::get_state<settings::FramePersist>(app).value.store(true);
         return ok_null();
       }},
      {"close_overlay_window",
       [](const shell::CommandCall& call, shell::App&) -> Reply {
         if (call.window) (void)shell::hide_window(call.window);
         return ok_null();
       }},
      {"begin_hero_pick_layout",
       [](const shell::CommandCall&, shell::App& app) -> Reply {
         shell::get_state<settings::FramePersist>(app).value.store(false);
         return ok_null();
       }},
  };
  return table;
}

}  // namespace

bool dispatch_command(shell::CommandCall call) {
  if (call.name == "card_art_path") {
    shell::spawn_async_task(card_art_path(std::move(call)));
    return true;
  }
  const auto& table = bodies();
  auto body = table.find(call.name);
  if (body == table.end()) return false;
  shell::respond_command(call, body->second(call, *call.app));
  return true;
}

}  // namespace qlm_overlay
