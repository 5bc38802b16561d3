// Process entry, the shell's configuration and the set-up step.
#pragma once

#include "shell/shell.h"

namespace qlm_overlay {

// The accelerator of the show/hide shortcut.
inline constexpr const char* kToggleShortcut = "CmdOrCtrl+Shift+B";

// The process entry: runs the application; answers the exit code (0).
int app_main();

// Configures the shell, builds the context on a thread with an 8 MiB stack and runs the shell
// until the application exits. Fatal errors end the process.
void run();

// `run` on a given backend (the fake one in tests).
void run_with(std::shared_ptr<qlm::shell::Backend> backend);

// The shell configuration `run` uses: plugins (deep links, opener, global shortcut), command
// handler, window-event handler, set-up step and the pages' remote pictures (page_picture_sources).
qlm::shell::ShellConfig shell_config();

// The set-up step: registers the five shared values, the shortcut, the deep links, shows window
// main, builds the tray and starts the log watcher, in that order. The first failing step's
// error ends set-up.
qlm::base::Result<void> setup_app(qlm::shell::App& app);

}  // namespace qlm_overlay
