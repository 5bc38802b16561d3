// The program: the one place that picks the toolkit, so that the core and its tests link none.
#include "shell/gtk/gtk_backend.h"
#include "startup/start_up.h"

int main() {
  qlm_overlay::run(qlm::shell::gtk::make_gtk_backend());
  return 0;
}
