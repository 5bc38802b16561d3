// The tray icon (ayatana-appindicator) with its menu.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop

#include <filesystem>

#include "shell/gtk/gtk_internal.h"

namespace qlm::shell::gtk {

namespace {

// The indicator takes its picture from a file: write the icon once per run.
std::optional<std::string> icon_file(const Image& icon, const std::string& identifier) {
  // Rejects an empty picture, or one whose byte count is not width × height × 4; for example, a
  // 16×16 icon needs exactly 1024 RGBA bytes, matching the row stride given to the pixbuf below.
  if (icon.width == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return std::nullopt;
  std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / identifier;
  std::error_code ec;
  // A failure lands in `ec` and is not checked here; it then shows as a failed save below, which
  // yields none.
  std::filesystem::create_directories(dir, ec);
  std::string path = (dir / "tray-icon.png").string();
  // The pixbuf borrows the icon's bytes (it has no destroy function), so it is released before
  // this function returns and the icon outlives it.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return std::nullopt;
  return path;
}

void on_item(GtkMenuItem*, gpointer data) {
  // `data` is one of the pairs held in the caller's `ids`, which must outlive the menu items.
  auto* entry = static_cast<std::pair<GtkBackend*, std::string>*>(data);
  entry->first->menu_activated(entry->second);
}

void on_quit(GtkMenuItem*, gpointer data) {
  (void)static_cast<GtkBackend*>(data)->exit_app(0);
}

}  // namespace

base::Result<GObject*> build_tray(GtkBackend& backend, const TrayIconConfig& config,
                            std::vector<std::unique_ptr<std::pair<GtkBackend*, std::string>>>& ids) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : config.menu.entries) {
    GtkWidget* item = nullptr;
    if (const auto* plain = std::get_if<MenuItem>(&entry)) {
      item = gtk_menu_item_new_with_label(plain->text.c_str());
      gtk_widget_set_sensitive(item, plain->enabled);
      // Each pair is boxed in a unique_ptr, so growing `ids` never moves a pair whose address the
      // signal already holds.
      ids.push_back(std::make_unique<std::pair<GtkBackend*, std::string>>(&backend, plain->id));
      g_signal_connect(item, "activate", G_CALLBACK(on_item), ids.back().get());
    } else if (const auto* quit = std::get_if<PredefinedQuit>(&entry)) {
      item = gtk_menu_item_new_with_label(quit->text.c_str());
      // The quit item gets the backend itself; on_quit discards the result of exit_app.
      g_signal_connect(item, "activate", G_CALLBACK(on_quit), &backend);
    } else {
      // Any entry that is neither a MenuItem nor a PredefinedQuit becomes a separator.
      item = gtk_separator_menu_item_new();
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  // Without an icon, or when writing it fails, the indicator starts with the named theme icon
  // instead.
  auto icon = config.icon ? icon_file(*config.icon, backend.app().context().identifier) : std::nullopt;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  AppIndicator* indicator = app_indicator_new(config.id.c_str(), icon ? icon->c_str() : "application-x-executable",
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) {
    // Nothing else holds the menu yet, so it is destroyed here.
    gtk_widget_destroy(menu);
    return base::Error{"failed to create the tray icon"};
  }
  // Sets the written file again, now with the tooltip as its description.
  if (icon) app_indicator_set_icon_full(indicator, icon->c_str(), config.tooltip.c_str());
  app_indicator_set_title(indicator, config.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
#pragma GCC diagnostic pop
  return G_OBJECT(indicator);
}

}  // namespace qlm::shell::gtk
