// What the desktop gives the GTK backend: the display backend chosen before GTK starts, and the
// tray host and credential store looked for on the session bus.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>

#include "shell/display_choice.h"
#include "shell/gtk/gtk_internal.h"

namespace qlm::shell::gtk {

namespace {

constexpr const char* kTrayWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kSecretServiceName = "org.freedesktop.secrets";
constexpr int kBusCallTimeoutMs = 1000;

// The probe's connection, kept until GDK has its own: a server whose last client leaves resets
// (Xvfb does), and GDK's connection made during that reset fails.
Display* probe = nullptr;

bool x_display_answers(const std::string& name) {
  probe = XOpenDisplay(name.c_str());
  return probe != nullptr;
}

// One call to the bus itself; its answer, or null on any failure.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* answer_type) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, args, G_VARIANT_TYPE(answer_type), G_DBUS_CALL_FLAGS_NONE,
                                     kBusCallTimeoutMs, nullptr, nullptr);
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* answer = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", name), "(b)");
  if (answer == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  return owned;
}

bool name_activatable(GDBusConnection* bus, const char* name) {
  GVariant* answer = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
  if (answer == nullptr) return false;
  GVariantIter* names = nullptr;
  g_variant_get(answer, "(as)", &names);
  bool found = false;
  const char* each = nullptr;
  while (!found && g_variant_iter_loop(names, "&s", &each)) found = g_strcmp0(each, name) == 0;
  g_variant_iter_free(names);
  g_variant_unref(answer);
  return found;
}

GDBusConnection* session_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

}  // namespace

void choose_display_backend() {
  const char* display = std::getenv("DISPLAY");
  auto allowed = allowed_display_backends(display ? std::optional<std::string>(display) : std::nullopt,
                                          x_display_answers);
  if (allowed) gdk_set_allowed_backends(allowed->c_str());
}

void end_display_probe() {
  if (probe != nullptr) XCloseDisplay(probe);
  probe = nullptr;
}

bool GtkBackend::x11_windows() {
  auto x11 = on_main<bool>(*this, []() -> base::Result<bool> {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_X11_DISPLAY(display);
  });
  return x11 && x11.value();
}

void GtkBackend::watch_tray_host() {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return;  // no bus: no host, now or later
  tray_host_ = name_has_owner(bus, kTrayWatcherName);
  tray_watch_ = g_bus_watch_name_on_connection(
      bus, kTrayWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<GtkBackend*>(self)->tray_host_changed(true);
      },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<GtkBackend*>(self)->tray_host_changed(false); },
      this, nullptr);
  g_object_unref(bus);
}

void GtkBackend::tray_host_changed(bool present) {
  if (tray_host_.exchange(present) == present) return;
  g_debug("tray host %s", present ? "appeared" : "went away");
  app_->notify_listeners(kTrayHostEvent, present ? "true" : "false");
}

bool GtkBackend::tray_host_present() { return tray_host_.load(); }

bool GtkBackend::credential_store_present() {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return false;
  bool present = name_has_owner(bus, kSecretServiceName) || name_activatable(bus, kSecretServiceName);
  g_object_unref(bus);
  return present;
}

}  // namespace qlm::shell::gtk
