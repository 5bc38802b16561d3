// Fresh paints of a transparent web view.
//
// WebKit's software renderer (see the backend's hardware acceleration policy) lays each update of
// a page over its own retained copy of the view, and a transparent pixel of the update does not
// erase what that copy held: where a transparent page stops drawing, the earlier rendering stays
// on screen, through hides and shows and repaints, until the view's size changes and WebKit
// starts a fresh copy. So a while after the page changed its shape the view is made one pixel
// shorter and then restored: two size changes that leave WebKit a fresh copy of what the page
// draws now. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <utility>

namespace qlm::shell::gtk {

class FreshPaint {
 public:
  FreshPaint() = default;
  FreshPaint(const FreshPaint&) = delete;
  FreshPaint& operator=(const FreshPaint&) = delete;
  ~FreshPaint() { detach(); }

  // Looks after `view` of window `label` from now on; an opaque view never needs a fresh paint.
  // Each fresh paint says so in a debug line naming the window.
  void attach(WebKitWebView* view, bool transparent, std::string label);
  // Forgets the view and anything pending; the view is going away.
  void detach();

  // A fresh paint a short while from now, in place of one still pending.
  void schedule();
  // The page asked for a window of `size` (logical pixels). Asked again for the same size, the
  // page draws nothing new (and a page that answers its own resize events with a request must not
  // set off fresh paints without end); a new page's first request always counts.
  void size_requested(std::pair<int, int> size);

 private:
  static void on_allocated(GtkWidget*, GdkRectangle*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void start();

  WebKitWebView* view_ = nullptr;
  std::string label_;
  guint timer_ = 0;          // the pending start
  guint restore_ = 0;        // the pending restore of the view's height
  bool shortened_ = false;   // the view is a pixel short
  std::optional<std::pair<int, int>> last_size_request_;  // since the page loaded
};

}  // namespace qlm::shell::gtk
