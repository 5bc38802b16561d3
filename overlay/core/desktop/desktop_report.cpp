/*
 * Turns a DesktopReport into what the pages read and what standard error prints: a JSON list of
 * the missing pieces, and one text line per missing piece. Both check the hotkey, the tray and the
 * keyring, in that order.
 */
#include "desktop/desktop_report.h"

namespace qlm_overlay {

using json = nlohmann::ordered_json;

namespace {

json piece(const char* name, const char* reason) { return json{{"piece", name}, {"reason", reason}}; }

}  // namespace

json desktop_report_json(const DesktopReport& report) {
  json missing = json::array();
  if (report.hotkey != HotkeyState::kRegistered) {
    // Any hotkey state other than kRegistered and kNoX11 is reported as "refused"; e.g. kRefused
    // gives {"piece":"hotkey","reason":"refused"}.
    missing.push_back(piece("hotkey", report.hotkey == HotkeyState::kNoX11 ? "no-x11" : "refused"));
  }
  if (report.tray != TrayState::kShown) {
    // In the same way, every tray state other than kShown and kNoHost reads "failed".
    missing.push_back(piece("tray", report.tray == TrayState::kNoHost ? "no-host" : "failed"));
  }
  if (!report.credential_store) missing.push_back(piece("keyring", "no-service"));
  return json{{"missing", std::move(missing)}};
}

std::vector<std::string> desktop_report_lines(const DesktopReport& report) {
  std::vector<std::string> lines;
  // Each state has its own case and there is no default; kRegistered and kShown add nothing, so a
  // report that lacks nothing gives an empty list.
  switch (report.hotkey) {
    case HotkeyState::kRegistered:
      break;
    case HotkeyState::kNoX11:
      lines.push_back("no hotkey: this session has no X11 display; start the program again or use the tray to show the overlay");
      break;
    case HotkeyState::kRefused:
      lines.push_back("no hotkey: Ctrl+Shift+B is held by another program; start the program again or use the tray to show the overlay");
      break;
  }
  switch (report.tray) {
    case TrayState::kShown:
      break;
    case TrayState::kNoHost:
      lines.push_back("no tray icon: no tray host is running (the icon shows once one starts); start the program again to show the overlay");
      break;
    case TrayState::kFailed:
      lines.push_back("no tray icon: it could not be made; start the program again to show the overlay");
      break;
  }
  if (!report.credential_store) {
    lines.push_back("no keyring: no Secret Service is running; an overlay token is kept in settings.json, readable by this user only");
  }
  return lines;
}

}  // namespace qlm_overlay
