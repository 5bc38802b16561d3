// The compiled-in manifest, web UI and icon as the shell receives them; the production addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "startup/context.h"
#include "qlm_deployment.h"
#include "shell/assets.h"
#include "base/url.h"

namespace qlm_overlay {
namespace {

namespace shell = qlm::shell;
namespace base = qlm::base;

// The context must carry exactly these identity fields and a single window labelled main,
// configured hidden, frameless, transparent, always on top, kept off the taskbar, without a shadow
// and resizable.
TEST(BuildAppContext, CarriesTheIdentityAndWindowMain) {
  shell::Context c = build_app_context();
  EXPECT_EQ(c.identifier, "com.quillmoor.overlay");
  EXPECT_EQ(c.package.product_name, "Quillmoor");
  EXPECT_EQ(c.package.version, "0.1.0");
  EXPECT_EQ(c.package.name, "qlm-overlay");
  EXPECT_EQ(c.package.description, "Quillmoor \u2014 in-game overlay (M1)");
  EXPECT_TRUE(c.package.authors.empty());
  // The icons are compared as one vector, so their order matters as well as their names.
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
  // ASSERT rather than EXPECT, so that a wrong count stops the test before windows[0] is read.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& main = c.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Quillmoor");
  EXPECT_EQ(main.width, 340);
  EXPECT_EQ(main.height, 760);
  EXPECT_EQ(main.min_width, 240);
  EXPECT_EQ(main.min_height, 320);
  // This passes only when both x and y test false, so the context fixes no start position and the
  // system places the window.
  EXPECT_FALSE(main.x || main.y);
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.transparent);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.always_on_top);
  EXPECT_TRUE(main.skip_taskbar);
  EXPECT_FALSE(main.shadow);
  EXPECT_TRUE(main.resizable);
}

TEST(BuildAppContext, GrantsTheCapabilityAndTheAssetScope) {
  shell::Context c = build_app_context();
  // Card pictures come only from the application, the asset scheme and the remote-image scheme:
  // no remote host may be loaded by the web view itself.
  EXPECT_EQ(c.security.csp, fill_content_security_policy(
                                "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' asset: "
                                "remote-image:; connect-src 'self' $SERVICE; frame-src 'none'; object-src 'none'",
                                service_web_base));
  // The asset protocol is on, but it is scoped to the card-art folder under $APPCACHE and nothing
  // is denied.
  EXPECT_TRUE(c.security.asset_protocol);
  EXPECT_EQ(c.security.asset_scope_allow, std::vector<std::string>{"$APPCACHE/card-art/*"});
  EXPECT_TRUE(c.security.asset_scope_deny.empty());
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"qlm"});
  ASSERT_EQ(c.capabilities.size(), 1u);
  const auto& cap = c.capabilities[0];
  // The capability names three window labels, although the context creates only main.
  EXPECT_EQ(cap.windows, (std::vector<std::string>{"main", "comp", "pool"}));
  EXPECT_FALSE(cap.remote);
  // Each listed permission must be present. Together with the count of 10 below, this means the
  // list holds exactly these ten, in any order and with no duplicates.
  for (const char* p : {"app:commands", "core:default", "window:close", "window:hide", "window:show",
                        "window:set_focus", "window:set_size", "window:set_input_region",
                        "window:start_dragging", "window:start_resize_dragging"}) {
    EXPECT_NE(std::find(cap.permissions.begin(), cap.permissions.end(), p), cap.permissions.end()) << p;
  }
  EXPECT_EQ(cap.permissions.size(), 10u);
}

// $SERVICE is replaced by the normalized origin: scheme and host lowercased, the path and trailing
// slash dropped, the default port (443 for https, 80 for http) left out and any other port kept.
// Text with no origin fills in nothing.
TEST(BuildAppContext, ThePolicyNamesTheDeploymentsService) {
  const std::string policy = "img-src 'self' asset: remote-image:; connect-src $SERVICE";
  struct Case {
    const char* name;
    const char* service;
    const char* filled;
  } cases[] = {
      {"production", "https://quillmoor.app", "img-src 'self' asset: remote-image:; connect-src https://quillmoor.app"},
      {"written another way", "HTTPS://Quillmoor.APP:443/", "img-src 'self' asset: remote-image:; connect-src https://quillmoor.app"},
      {"default port left out", "HTTP://127.0.0.1:80", "img-src 'self' asset: remote-image:; connect-src http://127.0.0.1"},
      {"other port kept", "http://127.0.0.1:47831/", "img-src 'self' asset: remote-image:; connect-src http://127.0.0.1:47831"},
      {"no origin", "no address", "img-src 'self' asset: remote-image:; connect-src "},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE attaches the case name to any failure inside this iteration.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fill_content_security_policy(policy, c.service), c.filled);
  }
}

TEST(ProductionDeployment, NamesOnlyTheProductsOwnHosts) {
  // The path comes from the QLM_PRODUCTION_DEPLOYMENT macro. parse throws, and the test fails, if
  // the file is missing or is not JSON.
  std::ifstream file(QLM_PRODUCTION_DEPLOYMENT);
  const auto deployment = nlohmann::json::parse(file);
  // The service origin is read first, so that every entry can be checked against its host.
  const auto service = base::origin_of(deployment.at("service_web_base").get<std::string>());
  ASSERT_TRUE(service);
  EXPECT_EQ(service->scheme, "https");
  for (const auto& [key, value] : deployment.items()) {
    SCOPED_TRACE(key);
    // get<std::string> throws when a value is not text, so every entry in the file must be a
    // string.
    const auto origin = base::origin_of(value.get<std::string>());
    ASSERT_TRUE(origin);
    // Each entry, the service included, must use https.
    EXPECT_EQ(origin->scheme, "https");
    // The service's own host or a name under it.
    EXPECT_TRUE(origin->host == service->host || origin->host.ends_with("." + service->host)) << origin->host;
  }
}

TEST(BuildAppContext, EmbedsAPageWithItsScriptAndStyleSheetAndTheIcon) {
  shell::Context c = build_app_context();
  auto page = shell::read_embedded(c.assets, "/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  // The page must contain the element with id root.
  EXPECT_NE(page->bytes.find("id=\"root\""), std::string::npos);
  int scripts = 0, styles = 0;
  // Each listed asset must be servable by its own path, with exactly the recorded number of bytes.
  for (const auto& file : c.assets) {
    auto served = shell::read_embedded(c.assets, file.path);
    ASSERT_TRUE(served) << file.path;
    EXPECT_EQ(served->bytes.size(), file.size);
    if (file.mime == "text/javascript") {
      ++scripts;
      // The script's path must appear in the page's text, so the page loads it.
      EXPECT_NE(page->bytes.find(std::string(file.path)), std::string::npos) << file.path << " not referenced";
    }
    if (file.mime == "text/css") ++styles;
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
  EXPECT_EQ(c.default_window_icon.width, 256u);
  EXPECT_EQ(c.default_window_icon.height, 256u);
  // The buffer holds 256 × 256 pixels × 4 RGBA bytes, which is 262144.
  ASSERT_EQ(c.default_window_icon.rgba.size(), 262144u);
  // The tile's rounded corner leaves the top-left pixel transparent.
  EXPECT_EQ(c.default_window_icon.rgba[3], 0);
}

TEST(ParseManifest, NamesWhatIsMissing) {
  // A JSON array is not a manifest object, so parsing fails.
  EXPECT_FALSE(parse_manifest("[]"));
  auto missing = parse_manifest(R"({"productName": "Quillmoor"})");
  ASSERT_FALSE(missing);
  // The error message must name the missing version field.
  EXPECT_NE(missing.error().message.find("version"), std::string::npos);
}

}  // namespace
}  // namespace qlm_overlay
