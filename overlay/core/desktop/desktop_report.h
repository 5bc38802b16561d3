// What the desktop the program runs on lacks. The hotkey, the tray and the credential store each
// cost only themselves when missing: start-up goes on, says so on standard error, and the pages
// read the report (get_desktop_report) and hear of its changes (kDesktopEvent).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/locked.h"

namespace qlm_overlay {

enum class HotkeyState { kRegistered, kNoX11, kRefused };
enum class TrayState { kShown, kNoHost, kFailed };

struct DesktopReport {
  // The windows are X11 windows: their frame can be read, so it is stored. Elsewhere the
  // compositor places them and what the program could read is not where they are.
  bool x11 = true;
  HotkeyState hotkey = HotkeyState::kRegistered;
  TrayState tray = TrayState::kShown;
  bool credential_store = true;  // else an overlay token stays in settings.json (owner only)

  friend bool operator==(const DesktopReport&, const DesktopReport&) = default;
};

// The registered report; lock to read or change it.
using SharedDesktopReport = qlm::base::Locked<DesktopReport>;

// Sent to every page when the report changes; payload as desktop_report_json.
inline constexpr std::string_view kDesktopEvent = "qlm://desktop";

// {"missing": [{"piece": "hotkey"|"tray"|"keyring", "reason": ...}, ...]} in that order, each
// piece only when it is missing. Reasons: hotkey "no-x11" or "refused", tray "no-host" or
// "failed", keyring "no-service".
nlohmann::ordered_json desktop_report_json(const DesktopReport& report);

// One line for standard error per missing piece: what is missing and what still works.
std::vector<std::string> desktop_report_lines(const DesktopReport& report);

}  // namespace qlm_overlay
