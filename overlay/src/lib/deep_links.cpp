#include "lib/deep_links.h"

namespace qlm_overlay {

// Links are accepted and ignored until the token store exists.
void on_deep_link_event(qlm::shell::App&, const std::string&) {}
void handle_deep_link(qlm::shell::App&, const std::string&) {}

}  // namespace qlm_overlay
