// A GTK window hosting one web view: creation from a window configuration, the window
// operations in logical or physical pixels, and the move/resize events.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell/gtk/gtk_internal.h"
#include "shell/placement.h"
#include "base/url.h"

namespace qlm::shell::gtk {

namespace {

constexpr auto to_i32 = round_to_i32;
constexpr auto to_u32 = round_to_u32;

Monitor monitor_record(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor out;
  if (const char* model = gdk_monitor_get_model(monitor)) out.name = model;
  out.position = {area.x * scale, area.y * scale};
  out.size = {static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)};
  out.scale_factor = scale;
  out.primary = gdk_monitor_is_primary(monitor);
  return out;
}

const base::Error kGone{"the window no longer exists"};

void set_min_size_hint(GtkWindow* window, double width, double height) {
  GdkGeometry hints{};
  hints.min_width = std::max(0, static_cast<int>(std::lround(width)));
  hints.min_height = std::max(0, static_cast<int>(std::lround(height)));
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

// A shown window's own outer place and size in physical pixels, as the X server has them and in
// the coordinates a move of the window uses: its size is its own window's, whatever frame a
// window manager puts around it (a reparenting manager's frame may carry a shadow margin, and
// that is not the window's); its place is that frame's corner, as the manager declares it in
// _NET_FRAME_EXTENTS or else as the top-level ancestor below the root stands, which is where a
// move asks the manager to put it. GDK's own answers are in logical pixels, positions truncated
// and frame extents rounded outward, which at a scale above 1 turns an odd physical position
// into a shifted position and a one pixel larger size.
std::optional<std::pair<PhysicalPosition, PhysicalSize>> x11_outer_frame(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk) || !gtk_widget_get_visible(GTK_WIDGET(window))) {
    return std::nullopt;
  }
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  const ::Window own = GDK_WINDOW_XID(gdk);
  ::Window root = 0, child = 0;
  int own_x = 0, own_y = 0, unused = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  bool ok = XGetGeometry(x, own, &root, &unused, &unused, &width, &height, &border, &depth) &&
            XTranslateCoordinates(x, own, root, 0, 0, &own_x, &own_y, &child);
  PhysicalPosition corner{own_x, own_y};
  // The extents a manager declares: left, right, top, bottom.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom extents_atom = gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS");
  if (ok && XGetWindowProperty(x, own, extents_atom, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 4) {
    const auto* extents = reinterpret_cast<const long*>(data);
    corner = {to_i32(double(own_x) - double(extents[0])), to_i32(double(own_y) - double(extents[2]))};
  } else if (ok) {
    ::Window top = own;
    for (;;) {
      ::Window top_root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(x, top, &top_root, &parent, &children, &n)) {
        ok = false;
        break;
      }
      if (children) XFree(children);
      if (parent == 0 || parent == top_root) break;
      top = parent;
    }
    int left = 0, up = 0;
    unsigned top_width = 0, top_height = 0, top_border = 0;
    ok = ok && XGetGeometry(x, top, &root, &left, &up, &top_width, &top_height, &top_border, &depth);
    corner = {left, up};
  }
  if (data) XFree(data);
  if (gdk_x11_display_error_trap_pop(display) != 0 || !ok) return std::nullopt;
  return std::make_pair(corner, PhysicalSize{width + 2 * border, height + 2 * border});
}

// A logical size as GTK takes it: whole pixels, one at least.
std::pair<int, int> whole_size(double width, double height) {
  return {std::max(1, static_cast<int>(std::lround(width))), std::max(1, static_cast<int>(std::lround(height)))};
}

}  // namespace

GtkWebWindow::GtkWebWindow(GtkBackend& backend, std::string label)
    : backend_(backend), label_(std::move(label)) {}

GtkWebWindow::~GtkWebWindow() {
  if (content_) g_object_unref(content_);
}

int GtkWebWindow::scale() const { return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1; }

base::Result<void> GtkWebWindow::build(const WindowConfig& config) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(widget);
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, static_cast<int>(std::lround(config.width)),
                              static_cast<int>(std::lround(config.height)));
  if (config.min_width || config.min_height) {
    set_min_size_hint(window_, config.min_width.value_or(0), config.min_height.value_or(0));
  }
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_keep_above(window_, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, config.skip_taskbar);
  gtk_window_set_resizable(window_, config.resizable);
  // Showing never takes the focus; focus() asks for it explicitly.
  gtk_window_set_focus_on_map(window_, FALSE);
  if (!config.decorations) gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (config.x && config.y) {
    move({static_cast<int>(std::lround(*config.x)), static_cast<int>(std::lround(*config.y))});
  }
  const auto& icon = backend_.app().context().default_window_icon;
  if (icon.width > 0 && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
    g_signal_connect(widget, "draw", G_CALLBACK(on_draw), nullptr);
  }

  content_ = webkit_user_content_manager_new();
  install_bridge(backend_, content_, label_);
  g_signal_connect(content_, (std::string("script-message-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_script_message), this);

  // Every window shares the first view's web process.
  if (WebKitWebView* related = backend_.first_view()) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                         "user-content-manager", content_, "settings",
                                         backend_.web_settings(), nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(),
                                         "user-content-manager", content_, "settings",
                                         backend_.web_settings(), nullptr));
  }
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  fresh_paint_.attach(view_, config.transparent, label_);
  crash_reload_.attach(view_, label_, [this] { (void)hide(); }, [this] { end_page(); });
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  // Ahead of GtkWindow's own handler, which ends the emission: handlers after it never run.
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);

  std::string url = backend_.page_base() + config.url;
  webkit_web_view_load_uri(view_, url.c_str());
  if (config.visible) gtk_widget_show(widget);
  return {};
}

gboolean GtkWebWindow::on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->page_drawn_ = false;
    // A reload replaces the page, and what it had set up with the core goes with it.
    self->end_page();
    self->page_alive_ = true;
    // A new page has drawn nothing yet and tells its own drawn area: until then the whole window
    // takes the pointer, as a page that tells none needs.
    if (self->window_) gtk_widget_input_shape_combine_region(GTK_WIDGET(self->window_), nullptr);
  }
  if (event == WEBKIT_LOAD_FINISHED) self->backend_.fresh_paint_all_but(self->label_);
}

void GtkWebWindow::repaint() {
  g_debug("window %s: the page asks for a fresh paint", label_.c_str());
  schedule_fresh_paint();
  if (page_drawn_) return;
  // Its first drawing, once per load: not every ask, or the windows would answer each other.
  page_drawn_ = true;
  backend_.fresh_paint_all_but(label_);
}

base::Result<void> GtkWebWindow::set_input_region(std::optional<std::vector<LogicalRect>> rects) {
  auto self = shared_from_this();
  return on_main<void>(backend_, [self, rects = std::move(rects)]() -> base::Result<void> {
    if (!self->window_) return kGone;
    if (!rects) {
      gtk_widget_input_shape_combine_region(GTK_WIDGET(self->window_), nullptr);
      return {};
    }
    // Whole pixels that cover each rectangle: a control's edge never lets the pointer through.
    cairo_region_t* region = cairo_region_create();
    for (const auto& r : *rects) {
      const double left = std::floor(r.x), top = std::floor(r.y);
      const double right = std::ceil(r.x + r.width), bottom = std::ceil(r.y + r.height);
      if (right <= left || bottom <= top) continue;
      constexpr double kMost = 1 << 20;
      cairo_rectangle_int_t cell{static_cast<int>(std::clamp(left, -kMost, kMost)),
                                 static_cast<int>(std::clamp(top, -kMost, kMost)),
                                 static_cast<int>(std::clamp(right - left, 0.0, kMost)),
                                 static_cast<int>(std::clamp(bottom - top, 0.0, kMost))};
      cairo_region_union_rectangle(region, &cell);
    }
    gtk_widget_input_shape_combine_region(GTK_WIDGET(self->window_), region);
    cairo_region_destroy(region);
    return {};
  });
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages never open windows of their own
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr ||
      !self->backend_.navigation_allowed(uri)) {
    g_debug("refused navigation of window %s to %s", self->label_.c_str(),
            uri ? base::mask_token(uri).c_str() : "(none)");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void GtkWebWindow::end_page() {
  if (!page_alive_) return;
  page_alive_ = false;
  emit_window_event(WindowPageEnded{});
}

void GtkWebWindow::emit_window_event(const WindowEvent& event) {
  auto& handler = backend_.app().config().window_event_handler;
  if (!handler) return;
  Window self = shared_from_this();
  handler(backend_.app(), self, event);
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (self->requested_size_) {
    int w = 0, h = 0;
    gtk_window_get_size(self->window_, &w, &h);
    if (w == self->requested_size_->first) self->requested_size_.reset();
  }
  auto position = self->outer_position();
  auto size = self->outer_size();
  if (position && position.value() != self->last_position_) {
    bool first = !self->last_position_;
    self->last_position_ = position.value();
    int x = 0, y = 0;
    gtk_window_get_position(self->window_, &x, &y);
    auto own = std::find(self->own_moves_.begin(), self->own_moves_.end(), std::make_pair(x, y));
    constexpr int kPlacementRetries = 3;
    if (own == self->own_moves_.end() && !self->placed_ && !self->own_moves_.empty() &&
        self->placement_retries_ < kPlacementRetries) {
      // A place asked for before the window first stood anywhere, and the manager's own instead:
      // not the user's, so the place asked for is asked again.
      ++self->placement_retries_;
      self->move(self->own_moves_.back());
    } else {
      if (own == self->own_moves_.end()) {
        // Not a place the program asked for: the user moved it, and that is its place now.
        self->chosen_ = std::make_pair(x, y);
        self->lift_ = 0;
        self->own_moves_.clear();
      } else {
        self->own_moves_.erase(self->own_moves_.begin(), own + 1);
      }
      self->placed_ = true;
      self->requested_position_.reset();
      if (!first) self->emit_window_event(WindowMoved{position.value()});
    }
  }
  if (size && size.value() != self->last_size_) {
    bool first = !self->last_size_;
    self->last_size_ = size.value();
    if (!first) self->emit_window_event(WindowResized{size.value()});
  }
  return FALSE;
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkWebWindow*>(data)->emit_window_event(WindowCloseRequested{});
  return FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  auto keep = self->shared_from_this();
  self->fresh_paint_.detach();
  self->crash_reload_.detach();
  self->resize_drag_.finish(kGone);
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->emit_window_event(WindowDestroyed{});
  self->backend_.forget_window(self->label_);
}

void GtkWebWindow::post_to_page(const std::string& message_json) {
  if (!view_) return;
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !backend_.is_app_page(uri)) return;
  std::string script = "window.__qlm_bridge_in&&window.__qlm_bridge_in(" + message_json + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// ---- Window operations: each runs on the main thread. ----

base::Result<void> GtkWebWindow::show() {
  auto self = shared_from_this();
  return on_main<void>(backend_, [self]() -> base::Result<void> {
    if (!self->window_) return kGone;
    if (self->hidden_at_) {
      self->move(*self->hidden_at_);
      self->hidden_at_.reset();
    }
    self->crash_reload_.showing();
    gtk_widget_show(GTK_WIDGET(self->window_));
    // A fresh paint that came due while the window was hidden did not happen; one more is cheap.
    self->schedule_fresh_paint();
    self->backend_.fresh_paint_all_but(self->label_);
    return {};
  });
}

base::Result<void> GtkWebWindow::hide() {
  auto self = shared_from_this();
  return on_main<void>(backend_, [self]() -> base::Result<void> {
    if (!self->window_) return kGone;
    if (gtk_widget_get_visible(GTK_WIDGET(self->window_))) {
      // Window managers may forget a hidden window's place; keep it for the next show.
      int x = 0, y = 0;
      gtk_window_get_position(self->window_, &x, &y);
      self->hidden_at_ = {x, y};
    }
    gtk_widget_hide(GTK_WIDGET(self->window_));
    return {};
  });
}

base::Result<void> GtkWebWindow::focus() {
  auto self = shared_from_this();
  return on_main<void>(backend_, [self]() -> base::Result<void> {
    if (!self->window_) return kGone;
    gtk_window_present(self->window_);
    return {};
  });
}

base::Result<bool> GtkWebWindow::is_visible() const {
  auto self = std::const_pointer_cast<GtkWebWindow>(shared_from_this());
  return on_main<bool>(backend_, [self]() -> base::Result<bool> {
    if (!self->window_) return kGone;
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(self->window_)));
  });
}

void GtkWebWindow::resize(double width, double height) {
  requested_size_ = whole_size(width, height);
  gtk_window_resize(window_, requested_size_->first, requested_size_->second);
  fresh_paint_.size_requested(*requested_size_);
}

base::Result<void> GtkWebWindow::set_size(Size size) {
  auto self = shared_from_this();
  return on_main<void>(backend_, [self, size]() -> base::Result<void> {
    if (!self->window_) return kGone;
    double s = self->scale();
    if (auto* l = std::get_if<LogicalSize>(&size)) {
      self->resize(l->width, l->height);
    } else {
      auto p = std::get<PhysicalSize>(size);
      self->resize(p.width / s, p.height / s);
    }
    return {};
  });
}

base::Result<void> GtkWebWindow::fit_size(LogicalSize size) {
  auto self = shared_from_this();
  return on_main<void>(backend_, [self, size]() -> base::Result<void> {
    if (!self->window_) return kGone;
    // The place first: a move asked for after the resize would show the grown window below the
    // monitor's bottom for a frame.
    const auto [width, height] = whole_size(size.width, size.height);
    self->keep_bottom_on_monitor(width, height);
    self->resize(size.width, size.height);
    return {};
  });
}

base::Result<void> GtkWebWindow::set_position(Position position) {
  auto self = shared_from_this();
  return on_main<void>(backend_, [self, position]() -> base::Result<void> {
    if (!self->window_) return kGone;
    double s = self->scale();
    double x = 0, y = 0;
    if (auto* l = std::get_if<LogicalPosition>(&position)) {
      x = l->x, y = l->y;
    } else {
      auto p = std::get<PhysicalPosition>(position);
      x = p.x / s, y = p.y / s;
    }
    self->hidden_at_.reset();
    self->requested_position_ = std::make_pair(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
    self->chosen_ = self->requested_position_;
    self->lift_ = 0;
    self->move(*self->requested_position_);
    return {};
  });
}

// The window's place is the one chosen for it; only its height fitting lifts it, and each fit
// starts again from that place, so the window goes back down as the page shrinks. Logical
// pixels, as GDK gives them.
void GtkWebWindow::keep_bottom_on_monitor(int width, int height) {
  std::pair<int, int> at;
  gtk_window_get_position(window_, &at.first, &at.second);
  if (requested_position_) at = *requested_position_;
  if (hidden_at_) at = *hidden_at_;
  if (!chosen_) chosen_ = at;  // never moved by anyone yet: where the system put it
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  std::vector<LogicalRect> monitors;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    monitors.push_back({double(area.x), double(area.y), double(area.width), double(area.height)});
  }
  const LogicalPosition to = shell::keep_bottom_on_monitor({double(chosen_->first), double(chosen_->second)},
                                                           {double(width), double(height)}, monitors);
  const std::pair<int, int> place{chosen_->first, static_cast<int>(std::lround(to.y))};
  lift_ = chosen_->second - place.second;
  if (place == at) return;
  if (hidden_at_) {
    hidden_at_ = place;  // where show() puts it
    return;
  }
  requested_position_ = place;
  move(place);
}

void GtkWebWindow::move(std::pair<int, int> to) {
  // A hidden window's moves get no configure event: keep the list short.
  if (own_moves_.size() >= 8) own_moves_.erase(own_moves_.begin());
  own_moves_.push_back(to);
  gtk_window_move(window_, to.first, to.second);
}

base::Result<void> GtkWebWindow::set_min_size(LogicalSize size) {
  auto self = shared_from_this();
  return on_main<void>(backend_, [self, size]() -> base::Result<void> {
    if (!self->window_) return kGone;
    set_min_size_hint(self->window_, size.width, size.height);
    return {};
  });
}

base::Result<PhysicalPosition> GtkWebWindow::outer_position() const {
  auto self = std::const_pointer_cast<GtkWebWindow>(shared_from_this());
  return on_main<PhysicalPosition>(backend_, [self]() -> base::Result<PhysicalPosition> {
    if (!self->window_) return kGone;
    if (auto frame = x11_outer_frame(self->window_)) return frame->first;
    int x = 0, y = 0;
    gtk_window_get_position(self->window_, &x, &y);
    int s = self->scale();
    return PhysicalPosition{to_i32(double(x) * s), to_i32(double(y) * s)};
  });
}

base::Result<PhysicalPosition> GtkWebWindow::chosen_position() const {
  auto self = std::const_pointer_cast<GtkWebWindow>(shared_from_this());
  return on_main<PhysicalPosition>(backend_, [self]() -> base::Result<PhysicalPosition> {
    auto at = self->outer_position();
    if (!at) return at;
    return PhysicalPosition{at->x, to_i32(double(at->y) + double(self->lift_) * self->scale())};
  });
}

base::Result<PhysicalSize> GtkWebWindow::outer_size() const {
  auto self = std::const_pointer_cast<GtkWebWindow>(shared_from_this());
  return on_main<PhysicalSize>(backend_, [self]() -> base::Result<PhysicalSize> {
    if (!self->window_) return kGone;
    if (auto frame = x11_outer_frame(self->window_)) return frame->second;
    int w = 0, h = 0;
    gtk_window_get_size(self->window_, &w, &h);
    int s = self->scale();
    return PhysicalSize{to_u32(double(w) * s), to_u32(double(h) * s)};
  });
}

base::Result<PhysicalSize> GtkWebWindow::inner_size() const {
  auto self = std::const_pointer_cast<GtkWebWindow>(shared_from_this());
  return on_main<PhysicalSize>(backend_, [self]() -> base::Result<PhysicalSize> {
    if (!self->window_) return kGone;
    int w = 0, h = 0;
    gtk_window_get_size(self->window_, &w, &h);
    if (self->requested_size_) std::tie(w, h) = *self->requested_size_;
    int s = self->scale();
    return PhysicalSize{to_u32(double(w) * s), to_u32(double(h) * s)};
  });
}

base::Result<double> GtkWebWindow::scale_factor() const {
  auto self = std::const_pointer_cast<GtkWebWindow>(shared_from_this());
  return on_main<double>(backend_, [self]() -> base::Result<double> {
    if (!self->window_) return kGone;
    return static_cast<double>(self->scale());
  });
}

base::Result<std::optional<Monitor>> GtkWebWindow::current_monitor() const {
  auto self = std::const_pointer_cast<GtkWebWindow>(shared_from_this());
  return on_main<std::optional<Monitor>>(backend_, [self]() -> base::Result<std::optional<Monitor>> {
    if (!self->window_) return kGone;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(self->window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(self->window_));
    GdkMonitor* monitor = nullptr;
    if (gdk) {
      monitor = gdk_display_get_monitor_at_window(display, gdk);
    } else {
      int x = 0, y = 0;
      gtk_window_get_position(self->window_, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_record(monitor));
  });
}

base::Result<std::vector<Monitor>> GtkWebWindow::available_monitors() const {
  auto self = std::const_pointer_cast<GtkWebWindow>(shared_from_this());
  return on_main<std::vector<Monitor>>(backend_, [self]() -> base::Result<std::vector<Monitor>> {
    if (!self->window_) return kGone;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(self->window_));
    std::vector<Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      out.push_back(monitor_record(gdk_display_get_monitor(display, i)));
    }
    return out;
  });
}

namespace {
// The pointer's root position and the current event time, for starting a window-manager drag.
bool pointer_state(GtkWindow* window, int& x, int& y, GdkDevice*& device) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!device) return false;
  gdk_device_get_position(device, nullptr, &x, &y);
  return true;
}
}  // namespace

base::Result<void> GtkWebWindow::start_dragging() {
  if (!window_) return kGone;
  int x = 0, y = 0;
  GdkDevice* device = nullptr;
  if (!pointer_state(window_, x, y, device)) return base::Error{"no pointer"};
  gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
  return {};
}

void GtkWebWindow::start_resize_dragging(std::function<void(base::Result<void>)> ended) {
  if (!window_) return ended(kGone);
  int x = 0, y = 0;
  GdkDevice* device = nullptr;
  if (!pointer_state(window_, x, y, device)) return ended(base::Error{"no pointer"});
  gtk_window_begin_resize_drag(window_, GDK_WINDOW_EDGE_SOUTH_EAST, 1, x, y, gtk_get_current_event_time());
  resize_drag_.start(device, gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window_))),
                     std::move(ended));
}

}  // namespace qlm::shell::gtk
