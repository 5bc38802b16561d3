// Running the application on a shell backend, the shell's configuration and the set-up step.
#pragma once

#include "shell/shell.h"

namespace qlm_overlay {

// The accelerator of the show/hide shortcut.
inline constexpr const char* kToggleShortcut = "CmdOrCtrl+Shift+B";

// Configures the shell, builds the context on a thread with an 8 MiB stack and runs the shell on
// `backend` until the application exits; returns when the shell's run ends without an error and
// an exit code of 0. Fatal errors end the process, as does a non-zero exit code. The program
// hands it the GTK backend, the tests the fake one.
void run(std::shared_ptr<qlm::shell::Backend> backend);

// The shell configuration `run` uses: plugins (deep links, opener, global shortcut), command
// handler, window-event handler, set-up step and the pages' remote pictures (page_picture_sources).
qlm::shell::ShellConfig shell_config();

// The shell's window-event handler: window main's moves and resizes go to the frame writer
// (settings::on_main_window_event), and when window main's web process ends during the hero-pick
// layout, the layout is ended so that frames are saved again.
void on_window_event(qlm::shell::App& app, const qlm::shell::Window& window, const qlm::shell::WindowEvent& event);

// The set-up step: registers the values the handlers share, then the shortcut, the deep links,
// shows window main, builds the tray and starts the log watcher, in that order. A hotkey, tray or
// credential store the desktop lacks costs only itself: the registered DesktopReport says which,
// and standard error has a line for each.
qlm::base::Result<void> setup_app(qlm::shell::App& app);

}  // namespace qlm_overlay
