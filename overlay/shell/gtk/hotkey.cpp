// The global shortcut through keybinder (X11 key grabs). keybinder reports presses only; the
// release of the grabbed key reaches the root window while the grab is active, so a root-window
// filter reports it. A held key repeats as presses alone where the server can say so (GDK asks
// for that); elsewhere a repeat is a release and a press with one time stamp, and such a release
// is not reported. App::shortcut_changed drops the repeated presses.
#include <gdk/gdkx.h>
#include <keybinder.h>
#include <X11/Xlib.h>

#include "shell/accelerator.h"
#include "shell/gtk/gtk_internal.h"

namespace qlm::shell::gtk {

namespace {

void on_press(const char*, void* data) {
  auto* binding = static_cast<GtkBackend::HotkeyBinding*>(data);
  binding->backend->app().shortcut_changed(binding->shortcut, ShortcutState::kPressed);
  // Said once the press has been acted on, repeats included: a reader of the output knows then.
  g_debug("shortcut %s: pressed", binding->accelerator.c_str());
}

// Whether the release `event` is half of an auto-repeat: a press of the same key, stamped with
// the same time, already waits behind it.
bool repeat_follows(XEvent* event) {
  Display* display = event->xkey.display;
  if (XEventsQueued(display, QueuedAfterReading) == 0) return false;
  XEvent next;
  XPeekEvent(display, &next);
  return next.type == KeyPress && next.xkey.keycode == event->xkey.keycode && next.xkey.time == event->xkey.time;
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* binding = static_cast<GtkBackend::HotkeyBinding*>(data);
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type == KeyRelease && event->xkey.keycode == binding->keycode && !repeat_follows(event)) {
    binding->backend->app().shortcut_changed(binding->shortcut, ShortcutState::kReleased);
    g_debug("shortcut %s: released", binding->accelerator.c_str());
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

std::string keybinder_accelerator(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.ctrl) out += "<Ctrl>";
  if (shortcut.shift) out += "<Shift>";
  if (shortcut.alt) out += "<Alt>";
  if (shortcut.super) out += "<Super>";
  out += keysym_name(shortcut.key);
  return out;
}

base::Result<void> GtkBackend::register_shortcut(const Shortcut& shortcut) {
  return on_main<void>(*this, [this, shortcut]() -> base::Result<void> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
      return base::Error{"global shortcuts need an X11 display"};
    }
    if (hotkey_) return base::Error{"a global shortcut is already registered"};
    static bool initialised = false;
    if (!initialised) {
      keybinder_init();
      // With cooked accelerators Ctrl+Shift+B never fires.
      keybinder_set_use_cooked_accelerators(FALSE);
      initialised = true;
    }
    auto binding = std::make_unique<HotkeyBinding>();
    binding->backend = this;
    binding->shortcut = shortcut;
    binding->accelerator = keybinder_accelerator(shortcut);
    guint keyval = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(binding->accelerator.c_str(), &keyval, &modifiers);
    if (keyval == 0) return base::Error{"cannot read the shortcut " + shortcut.text};
    binding->keycode = XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(display), keyval);
    if (!keybinder_bind(binding->accelerator.c_str(), on_press, binding.get())) {
      return base::Error{"failed to register the global shortcut " + shortcut.text +
                   ": another program holds it"};
    }
    gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, binding.get());
    hotkey_ = std::move(binding);
    return {};
  });
}

}  // namespace qlm::shell::gtk
