/*
 * Turns the manifest text compiled into the program into the shell's context. parse_manifest reads
 * the JSON without throwing on bad syntax, then reads each required key with at(), which throws on
 * a missing key or a wrong type; one catch turns the first such failure into an error.
 * window_config fills in defaults for a window's optional keys. build_app_context then adds the
 * embedded files, the icon and the development address, and puts the service's origin into the
 * policy.
 */
#include "startup/context.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "startup/embedded.h"
#include "qlm_deployment.h"
#include "shell/shell.h"
#include "base/text.h"
#include "base/url.h"

namespace qlm_overlay {

namespace shell = qlm::shell;
namespace base = qlm::base;
using json = nlohmann::ordered_json;

namespace {

// Only "label" is required; a window given just {"label":"main"} gets "index.html", 800 x 600,
// visible, decorated, resizable and focused.
shell::WindowConfig window_config(const json& w) {
  shell::WindowConfig c;
  c.label = w.at("label").get<std::string>();
  c.url = w.value("url", "index.html");
  c.title = w.value("title", "");
  c.width = w.value("width", 800.0);
  c.height = w.value("height", 600.0);
  if (w.contains("minWidth")) c.min_width = w.at("minWidth").get<double>();
  if (w.contains("minHeight")) c.min_height = w.at("minHeight").get<double>();
  // A position is taken only when both "x" and "y" are present; either one alone is ignored.
  if (w.contains("x") && w.contains("y")) {
    c.x = w.at("x").get<double>();
    c.y = w.at("y").get<double>();
  }
  c.visible = w.value("visible", true);
  c.transparent = w.value("transparent", false);
  c.decorations = w.value("decorations", true);
  c.always_on_top = w.value("alwaysOnTop", false);
  c.skip_taskbar = w.value("skipTaskbar", false);
  c.shadow = w.value("shadow", true);
  c.resizable = w.value("resizable", true);
  c.focus = w.value("focus", true);
  return c;
}

}  // namespace

std::string fill_content_security_policy(std::string policy, std::string_view service) {
  const auto service_origin = base::origin_of(service);
  return base::replace_all(std::move(policy), "$SERVICE", service_origin ? service_origin->text() : "");
}

base::Result<shell::Context> parse_manifest(std::string_view manifest) {
  // With exceptions off, a syntax error gives a discarded value instead of a throw, so it is
  // caught by the check below.
  json m = json::parse(manifest, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return base::Error{"the manifest is not a JSON object"};
  try {
    shell::Context c;
    c.package.product_name = m.at("productName").get<std::string>();
    c.package.version = m.at("version").get<std::string>();
    c.identifier = m.at("identifier").get<std::string>();
    const json& package = m.at("package");
    c.package.name = package.at("name").get<std::string>();
    c.package.description = package.at("description").get<std::string>();
    c.package.authors = package.at("authors").get<std::vector<std::string>>();
    c.bundle_icons = m.at("bundle").at("icon").get<std::vector<std::string>>();
    for (const json& w : m.at("app").at("windows")) c.windows.push_back(window_config(w));
    const json& security = m.at("app").at("security");
    // A null "csp" leaves the policy unset, and build_app_context then has nothing to fill in.
    if (!security.at("csp").is_null()) c.security.csp = security.at("csp").get<std::string>();
    const json& assets = security.at("assetProtocol");
    c.security.asset_protocol = assets.at("enable").get<bool>();
    c.security.asset_scope_allow = assets.at("scope").at("allow").get<std::vector<std::string>>();
    c.security.asset_scope_deny = assets.at("scope").at("deny").get<std::vector<std::string>>();
    for (const json& cap : security.at("capabilities")) {
      shell::Capability capability;
      capability.identifier = cap.at("identifier").get<std::string>();
      capability.windows = cap.at("windows").get<std::vector<std::string>>();
      capability.remote = cap.at("remote").get<bool>();
      capability.permissions = cap.at("permissions").get<std::vector<std::string>>();
      c.capabilities.push_back(std::move(capability));
    }
    c.deep_link_schemes = m.at("plugins").at("deepLink").at("schemes").get<std::vector<std::string>>();
    return c;
  } catch (const json::exception& e) {
    return base::Error{std::string("manifest: ") + e.what()};
  }
}

shell::Context build_app_context() {
  auto parsed = parse_manifest(embedded::kManifest);
  if (!parsed) shell::fatal_error("failed to build the application context: " + parsed.error().message);
  shell::Context context = std::move(parsed).value();
  context.assets = embedded::ui_files();
  context.default_window_icon = embedded::window_icon();
  // Only a non-empty address sets dev_url.
  if (!embedded::kDevUrl.empty()) context.dev_url = std::string(embedded::kDevUrl);
  if (context.security.csp) {
    context.security.csp =
        fill_content_security_policy(*context.security.csp, service_web_base);
  }
  return context;
}

}  // namespace qlm_overlay
