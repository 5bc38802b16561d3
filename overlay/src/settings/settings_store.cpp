#include "settings/settings_store.h"

namespace qlm_overlay::settings {

// settings.json and the credential store are not read yet: every start runs with the defaults.
LoadedSettings load_settings(qlm::shell::App&) { return LoadedSettings{}; }

}  // namespace qlm_overlay::settings
