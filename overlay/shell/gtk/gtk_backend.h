// The real shell backend: GTK 3 windows hosting WebKitGTK views.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace qlm::shell::gtk {

// A backend for run_shell. Needs a display (X11 for the global shortcut) and, for the single
// instance and deep-link hand-over, a D-Bus session bus; without a bus every start runs alone.
std::shared_ptr<Backend> make_gtk_backend();

}  // namespace qlm::shell::gtk
