// What the build compiles into the program: the manifest's text, the web UI's files and the
// default window icon. The definitions are generated.
#pragma once

#include <span>
#include <string_view>

#include "shell/types.h"

namespace qlm_overlay::embedded {

// quillmoor.conf.json as written.
extern const std::string_view kManifest;
// The web UI build's files, brotli-compressed, keyed by path.
std::span<const qlm::shell::EmbeddedFile> ui_files();
// 256 x 256, 8-bit RGBA.
qlm::shell::Image window_icon();
// The development server's address in development builds; empty in release builds.
extern const std::string_view kDevUrl;

}  // namespace qlm_overlay::embedded
