// The GTK backend end to end, under Xvfb inside a D-Bus session: a test page served through the
// application's scheme drives the bridge, the asset scheme and the navigation rules, and reports.
#include <gtest/gtest.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/accelerator.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/shell.h"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <gdk/gdkx.h>

namespace qlm_shell_test {
std::span<const qlm::shell::EmbeddedFile> ui_files();
}

namespace qlm::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// A 2 x 1 PNG, so that an <img> load shows its width.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7b, 0x40, 0xe8,
    0xdd, 0x00, 0x00, 0x00, 0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
    0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x56, 0xc7, 0x2f, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
    0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

void write_png(const fs::path& path) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
}

// A fresh folder for a run's cache and settings, named before GLib first reads them.
fs::path fresh_root(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  fs::path root = mkdtemp(pattern.data());
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  return root;
}

// A hang guard, not a timing check: a page that never finishes ends the run with code 1.
base::Result<void> end_a_hung_run(App& app) {
  g_timeout_add_seconds(
      90, [](gpointer a) -> gboolean {
        (void)exit_app(*static_cast<App*>(a), 1);
        return G_SOURCE_REMOVE;
      },
      &app);
  return {};
}

// What the test pages say to the test: "report" hands over their findings, "done" ends the run
// with code 0, "echo" is answered with its value.
struct PageTalk {
  std::mutex mutex;
  json report;
  bool done = false;

  // False for any other command.
  bool answer(const CommandCall& call) {
    const json args = std::get<json>(call.args);
    if (call.name == "echo") {
      respond_command(call, args.at("value"));
    } else if (call.name == "report") {
      std::lock_guard lock(mutex);
      report = args;
      respond_command(call, json(nullptr));
    } else if (call.name == "done") {
      {
        std::lock_guard lock(mutex);
        done = true;
      }
      respond_command(call, json(nullptr));
      (void)exit_app(*call.app, 0);
    } else {
      return false;
    }
    return true;
  }
};

// Window main showing one of the test pages, which may call the commands and read the cache's
// card-art folder through the asset scheme.
Context page_context(const std::string& id, const std::string& page, const std::string& title) {
  Context context;
  context.identifier = id;
  WindowConfig main;
  main.label = "main";
  main.url = page;
  main.title = title;
  context.windows.push_back(main);
  context.security.asset_protocol = true;
  context.security.asset_scope_allow = {"$APPCACHE/card-art/*"};
  context.capabilities.push_back(Capability{"test", {"main"}, false, {"app:commands", "core:default"}});
  context.assets = qlm_shell_test::ui_files();
  return context;
}

// Runs the shell until the page is done (or the hang guard ends it), then stops `server`; a page
// that did not finish or reported a failure fails the test.
void run_page(ShellConfig config, Context context, httplib::Server& server, std::thread& serving, PageTalk& page) {
  config.setup = end_a_hung_run;
  auto exit_code = run_shell(std::move(config), std::move(context), gtk::make_gtk_backend());
  server.stop();
  serving.join();

  ASSERT_TRUE(exit_code) << exit_code.error().message;
  std::lock_guard lock(page.mutex);
  EXPECT_EQ(exit_code.value(), 0) << "the page did not finish; report: " << page.report.dump(2);
  ASSERT_FALSE(page.report.contains("failure")) << page.report["failure"];
}

TEST(GtkShell, PageBridgeSchemesAndProtections) {
  fs::path root = fresh_root("qlm-gtk");
  const std::string id = "com.quillmoor.shelltest";
  fs::path cache = root / "cache" / id;
  fs::path art = cache / "card-art";
  fs::create_directories(art / "sub");
  write_png(art / "ok.png");
  write_png(art / "sub" / "nested.png");
  // A picture's first bytes, then a hole up to a gigabyte: refused by its size, never read.
  write_png(art / "huge.png");
  fs::resize_file(art / "huge.png", std::uintmax_t{1} << 30);
  std::ofstream(art / "page.png") << "<!DOCTYPE html><html><body>not a picture</body></html>";
  write_png(cache / "secret-in-cache.png");
  write_png(root / "secret.png");
  fs::create_symlink(root / "secret.png", art / "link.png");
  fs::create_directories(root / "elsewhere");
  write_png(root / "elsewhere" / "ok.png");
  fs::create_directory_symlink(root / "elsewhere", cache / "linked-art");

  // The shell's debug lines about refused assets, as a log would get them.
  std::vector<std::string> refused_assets;
  g_log_set_handler(
      "qlm-shell", G_LOG_LEVEL_DEBUG,
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer lines) {
        auto& seen = *static_cast<std::vector<std::string>*>(lines);
        if (g_str_has_prefix(message, "refused asset")) seen.push_back(message);
      },
      &refused_assets);

  // Any request here means a remote page or frame got loaded.
  httplib::Server server;
  std::atomic<int> remote_requests{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++remote_requests;
    res.set_content("<script>window.__QLM_SHELL__ && window.__QLM_SHELL__.invoke('forbidden')</script>",
                    "text/html");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  PageTalk page;
  std::mutex& mutex = page.mutex;
  json& report = page.report;
  int forbidden_calls = 0;
  std::thread::id main_thread = std::this_thread::get_id();
  std::thread::id emit_thread;

  ShellConfig config;
  config.command_handler = [&](CommandCall call) -> bool {
    if (call.name == "paths") {
      respond_command(call, json{{"allowed", (art / "ok.png").string()},
                                 {"cardArt", art.string()},
                                 {"cache", cache.string()},
                                 {"subfolder", (art / "sub" / "nested.png").string()},
                                 {"huge", (art / "huge.png").string()},
                                 {"notPicture", (art / "page.png").string()},
                                 {"symlink", (art / "link.png").string()},
                                 {"linkedFolder", (cache / "linked-art" / "ok.png").string()},
                                 {"remote", "http://127.0.0.1:" + std::to_string(port) + "/remote.html"}});
    } else if (call.name == "emit_from_thread") {
      // Both the event and the reply leave from a thread that is not the main loop's.
      std::thread([&, call] {
        {
          std::lock_guard lock(mutex);
          emit_thread = std::this_thread::get_id();
        }
        (void)emit_event(*call.app, "test://ping", json{{"from", "worker"}});
        respond_command(call, json("emitted"));
      }).detach();
    } else if (call.name == "forbidden") {
      std::lock_guard lock(mutex);
      ++forbidden_calls;
      respond_command(call, json(nullptr));
    } else {
      return page.answer(call);
    }
    return true;
  };
  Context context = page_context(id, "index.html", "Shell test");
  context.security.asset_scope_allow.push_back("$APPCACHE/linked-art/*");
  context.windows[0].width = 480;
  context.windows[0].height = 320;

  ASSERT_NO_FATAL_FAILURE(run_page(std::move(config), std::move(context), server, serving, page));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(page.done) << "the page did not survive its refused remote navigation";

  EXPECT_EQ(report["bridge"], true);
  EXPECT_EQ(report["label"], "main");
  EXPECT_EQ(report["echo"], json({{"ok", {{"text", "grüße ✓"}, {"list", {1, 2, 3}}}}}));
  EXPECT_EQ(report["notFound"], json({{"error", "Command no_such_command not found"}}));
  const json too_deep = {{"error", "bridge message nested deeper than 64 levels"}};
  const json too_large = {{"error", "bridge message larger than 1048576 bytes"}};
  EXPECT_EQ(report["limits"], json({{"atDepthLimit", true},
                                    {"pastDepthLimit", too_deep},
                                    {"deep", too_deep},
                                    {"atSizeLimit", true},
                                    {"pastSizeLimit", too_large},
                                    {"afterwards", true}}));
  EXPECT_EQ(report["emitReply"], json({{"ok", "emitted"}}));
  EXPECT_EQ(report["ping"], json({{"from", "worker"}}));
  EXPECT_NE(emit_thread, main_thread);
  EXPECT_EQ(report["scaleFactor"], json({{"ok", 1.0}}));
  EXPECT_EQ(report["innerSize"], json({{"ok", {{"width", 480}, {"height", 320}}}}));
  EXPECT_EQ(report["repaint"], json({{"ok", nullptr}}));

  EXPECT_EQ(report["allowedUrl"], "asset://localhost" + (art / "ok.png").string());
  EXPECT_EQ(report["assets"]["allowed"], json({{"bytes", sizeof kPng}}));
  EXPECT_EQ(report["images"]["allowed"], json({{"width", 2}}));
  for (const char* refused : {"traversal", "subfolder", "symlink", "encodedSeparator", "linkedFolder", "huge",
                              "notPicture"}) {
    EXPECT_EQ(report["assets"][refused], json({{"refused", true}})) << refused;
    EXPECT_EQ(report["images"][refused], json({{"refused", true}})) << refused;
  }
  // The fetch and the image of the linked folder, with the token masked.
  const std::string linked = "asset://localhost" + (cache / "linked-art" / "ok.png").string() + "?token=***: ";
  EXPECT_EQ(std::count_if(refused_assets.begin(), refused_assets.end(),
                          [&](const std::string& line) { return line.starts_with("refused asset " + linked); }),
            2)
      << json(refused_assets).dump(2);
  for (const auto& line : refused_assets) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;

  // The application's pages read the files (above); a page of another origin cannot.
  EXPECT_EQ(report["frame"]["asset"], "refused");

  EXPECT_EQ(report["frame"]["bridge"], false);
  EXPECT_EQ(report["frame"]["handler"], false);
  EXPECT_EQ(report["frame"]["parentDocument"], false);
  EXPECT_EQ(report["frame"]["parentBridge"], false);
  EXPECT_EQ(forbidden_calls, 0);
  EXPECT_EQ(remote_requests.load(), 0);

  fs::remove_all(root);
}

// The pages' content security policy, as the scheme serves it with each page: only the
// application's scripts and styles, images from the application, the asset scheme and one
// allowed host, connections to that host, no frames or objects.
TEST(GtkShell, ContentSecurityPolicy) {
  fs::path root = fresh_root("qlm-csp");
  const std::string id = "com.quillmoor.csptest";
  fs::path art = root / "cache" / id / "card-art";
  fs::create_directories(art);
  write_png(art / "ok.png");

  PageTalk page;
  std::mutex& mutex = page.mutex;
  json& report = page.report;
  httplib::Server server;
  std::vector<std::string> requests;  // "<host> <path>"
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(req.get_header_value("Host") + " " + req.path);
    }
    res.set_header("Access-Control-Allow-Origin", "*");
    if (req.path == "/pixel.png") {
      res.set_content(std::string(reinterpret_cast<const char*>(kPng), sizeof kPng), "image/png");
    } else if (req.path == "/remote.js") {
      res.set_content("window.remoteScriptRan = true;", "text/javascript");
    } else {
      res.set_content("from the service", "text/plain");
    }
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string allowed = "http://127.0.0.1:" + std::to_string(port);
  const std::string other = "http://localhost:" + std::to_string(port);  // another origin, same server

  ShellConfig config;
  config.command_handler = [&](CommandCall call) -> bool {
    if (call.name != "paths") return page.answer(call);
    respond_command(call, json{{"asset", (art / "ok.png").string()}, {"allowedHost", allowed}, {"otherHost", other}});
    return true;
  };
  Context context = page_context(id, "csp.html", "Policy test");
  context.security.csp = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' asset: " + allowed +
                         "; connect-src " + allowed + "; frame-src 'none'; object-src 'none'";

  ASSERT_NO_FATAL_FAILURE(run_page(std::move(config), std::move(context), server, serving, page));
  std::lock_guard lock(mutex);
  EXPECT_EQ(report["inlineScript"], false);
  EXPECT_EQ(report["remoteScript"], json({{"refused", true}}));
  EXPECT_EQ(report["evalRan"], false);
  EXPECT_EQ(report["styles"], json({{"sheet", 7}, {"inlineElement", 3}, {"inlineAttribute", 3}, {"scriptObject", 5}}));
  EXPECT_EQ(report["images"], json({{"app", {{"width", 2}}},
                                    {"asset", {{"width", 2}}},
                                    {"allowedHost", {{"width", 2}}},
                                    {"otherHost", {{"refused", true}}}}));
  EXPECT_EQ(report["connect"], json({{"allowedHost", {{"text", "from the service"}}}, {"otherHost", {{"refused", true}}}}));
  EXPECT_EQ(report["frame"], json({{"loaded", false}}));
  EXPECT_EQ(report["object"], json({{"loaded", false}}));
  EXPECT_EQ(report["bridge"], json({{"ok", "replies arrive"}}));
  // Refused before anything was asked of the server.
  const std::string host = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(requests, (std::vector<std::string>{host + " /pixel.png", host + " /data"}));

  fs::remove_all(root);
}

// Pictures through the remote-image scheme: answered on the main thread from the fetch's thread
// with the picture's type, failures and refusals end in the image's error, a load given up or a
// window gone while its fetch is under way harms nothing, and the policy admits the scheme while
// naming no remote host.
TEST(GtkShell, RemoteImageScheme) {
  fs::path root = fresh_root("qlm-remote");
  PageTalk page;
  std::mutex& mutex = page.mutex;
  json& report = page.report;

  // Any request here means a picture was loaded past the scheme.
  httplib::Server server;
  std::atomic<int> direct_requests{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++direct_requests;
    res.set_content(std::string(reinterpret_cast<const char*>(kPng), sizeof kPng), "image/png");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  struct Fetches {
    std::vector<std::string> asked;                                           // in order
    std::map<std::string, std::function<void(RemoteImageBytes)>> held;       // by file name
    std::map<std::string, CommandCall> waiting;                              // when_asked calls
  };
  auto fetches = std::make_shared<Fetches>();
  const RemoteImageBytes png = RemoteImageBytes(std::vector<std::uint8_t>(kPng, kPng + sizeof kPng));
  const auto name_of = [](const std::string& url) { return url.substr(url.rfind('/') + 1); };

  ShellConfig config;
  config.remote_images.allowed = {base + "/pics/"};
  config.remote_images.fetch = [&, fetches, png](std::string url, std::function<void(RemoteImageBytes)> done) {
    const std::string name = name_of(url);
    std::optional<CommandCall> waiting;
    {
      std::lock_guard lock(mutex);
      fetches->asked.push_back(url);
      if (name.starts_with("held-")) {
        fetches->held[name] = std::move(done);
        if (auto it = fetches->waiting.find(name); it != fetches->waiting.end()) {
          waiting = std::move(it->second);
          fetches->waiting.erase(it);
        }
      }
    }
    if (waiting) respond_command(*waiting, json(name));
    if (!done) return;
    RemoteImageBytes answer;
    if (name == "ok.png") answer = png;
    if (name == "page.png") answer = std::vector<std::uint8_t>(3000, '<');
    // Always from another thread, as the downloads answer.
    std::thread([done = std::move(done), answer] { done(answer); }).detach();
  };
  // Completes a held fetch from another thread, then replies to `call` from that thread: the
  // reply reaches the page after the picture's answer has been handled on the main thread.
  const auto release = [fetches, png, &mutex](const std::string& name, const CommandCall& call) {
    std::function<void(RemoteImageBytes)> done;
    {
      std::lock_guard lock(mutex);
      auto it = fetches->held.find(name);
      if (it == fetches->held.end()) return false;
      done = std::move(it->second);
      fetches->held.erase(it);
    }
    std::thread([done = std::move(done), png, call] {
      done(png);
      respond_command(call, json("released"));
    }).detach();
    return true;
  };

  config.command_handler = [&, fetches](CommandCall call) -> bool {
    if (call.name == "paths") {
      respond_command(call, json{{"pictures", base + "/pics"}, {"elsewhere", base + "/other"}});
    } else if (call.name == "when_asked") {
      const std::string name = std::get<json>(call.args).at("name");
      std::unique_lock lock(mutex);
      if (fetches->held.count(name)) {
        lock.unlock();
        respond_command(call, json(name));
      } else {
        fetches->waiting.emplace(name, std::move(call));
      }
    } else if (call.name == "release") {
      if (!release(std::get<json>(call.args).at("name"), call)) respond_command(call, base::Error{"nothing held"});
    } else if (call.name == "side_gone") {
      // Destroys the side window once its picture is asked for, then lets the picture arrive.
      auto app = call.app;
      auto check = std::make_shared<std::function<gboolean()>>();
      *check = [&, app, call, fetches]() -> gboolean {
        {
          std::lock_guard lock(mutex);
          if (!fetches->held.count("held-side.png")) return G_SOURCE_CONTINUE;
        }
        if (auto side = get_window(*app, "side")) {
          auto window = std::dynamic_pointer_cast<gtk::GtkWebWindow>(*side);
          if (window && window->gtk_window()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
        }
        if (!release("held-side.png", call)) respond_command(call, base::Error{"nothing held"});
        return G_SOURCE_REMOVE;
      };
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, 20, [](gpointer f) -> gboolean { return (*static_cast<std::function<gboolean()>*>(f))(); },
          new std::function<gboolean()>(*check), [](gpointer f) { delete static_cast<std::function<gboolean()>*>(f); });
    } else {
      return page.answer(call);
    }
    return true;
  };
  Context context = page_context("com.quillmoor.remotetest", "remote-image.html", "Remote image test");
  WindowConfig side = context.windows[0];
  side.label = "side";
  side.url = "remote-image.html?side";
  side.title = "Remote image side";
  context.windows.push_back(side);
  context.capabilities[0].windows.push_back("side");
  context.security.csp = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' asset: remote-image:; "
                         "connect-src 'none'; frame-src 'none'; object-src 'none'";

  ASSERT_NO_FATAL_FAILURE(run_page(std::move(config), std::move(context), server, serving, page));
  std::lock_guard lock(mutex);
  EXPECT_EQ(report["src"], remote_image_src(base + "/pics/ok.png"));
  EXPECT_EQ(report["images"], json({{"picture", {{"width", 2}}},
                                    {"missing", {{"refused", true}}},
                                    {"notAPicture", {{"refused", true}}},
                                    {"otherFolder", {{"refused", true}}},
                                    {"direct", {{"refused", true}}}}));
  EXPECT_EQ(report["asked"], json({{"ok", "held-main.png"}}));
  EXPECT_EQ(report["released"], json({{"ok", "released"}}));
  EXPECT_EQ(report["afterCancel"], json({{"width", 2}}));
  EXPECT_EQ(report["sideGone"], json({{"ok", "released"}}));
  EXPECT_EQ(report["afterSideGone"], json({{"width", 2}}));
  // The refused folder never reached the fetch, and nothing reached the server.
  std::vector<std::string> asked = fetches->asked;
  std::sort(asked.begin(), asked.end());
  const std::string pics = base + "/pics/";
  EXPECT_EQ(asked, (std::vector<std::string>{pics + "held-main.png", pics + "held-side.png", pics + "missing.png",
                                             pics + "ok.png", pics + "ok.png", pics + "ok.png", pics + "page.png"}));
  EXPECT_EQ(direct_requests.load(), 0);
  fs::remove_all(root);
}

// Service requests on the page's own origin reach the application's fetch with their method,
// target, two headers and body, on the main thread's schedule, and its answers come back with
// their status; a failure, and a body past the limit, fail the page's request.
TEST(GtkShell, ServiceRequestsGoThroughTheApplicationsFetch) {
  fs::path root = fresh_root("qlm-service");
  PageTalk page;
  httplib::Server server;  // run_page's; the page has no address of it
  (void)server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  auto calls = std::make_shared<std::vector<ServiceCall>>();
  ShellConfig config;
  config.service_requests.fetch = [&page, calls](ServiceCall call, std::function<void(ServiceAnswer)> done) {
    ServiceAnswer answer = ServiceFailure{"unreachable"};
    if (call.target.starts_with("/api/v1/lobby?")) answer = ServiceReply{200, "application/json", "{\"pool\":{}}"};
    if (call.target == "/api/v1/matches") answer = ServiceReply{401, "", ""};
    {
      std::lock_guard lock(page.mutex);
      calls->push_back(std::move(call));
    }
    // From another thread, as the core's client answers.
    std::thread([done = std::move(done), answer] { done(answer); }).detach();
  };
  config.command_handler = [&](CommandCall call) { return page.answer(call); };
  Context context = page_context("com.quillmoor.servicetest", "service.html", "Service test");
  context.security.csp = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
                         "frame-src 'none'; object-src 'none'";

  ASSERT_NO_FATAL_FAILURE(run_page(std::move(config), std::move(context), server, serving, page));
  std::lock_guard lock(page.mutex);
  EXPECT_EQ(page.report["get"], json({{"status", 200}, {"type", "application/json"}, {"text", "{\"pool\":{}}"}}));
  EXPECT_EQ(page.report["post"], json({{"status", 401}, {"type", "application/octet-stream"}, {"text", ""}}));
  EXPECT_EQ(page.report["failed"], json({{"refused", true}}));
  EXPECT_EQ(page.report["tooLarge"], json({{"refused", true}}));
  EXPECT_EQ(page.report["page"], 200);
  // Each call as one line: method, target, the two headers and the body.
  std::vector<std::string> seen;
  for (const auto& c : *calls) {
    seen.push_back(c.method + " " + c.target + " | " + c.authorization.value_or("-") + " | " + c.content_type.value_or("-") +
                   " | " + (c.body.size() > 100 ? std::to_string(c.body.size()) + " bytes" : c.body));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "GET /api/v1/lobby?cards=A%2CB | - | - | ",
                      "POST /api/v1/matches | Bearer t0k | application/json | {\"placement\":2}",
                      "GET /api/v1/comps/gone? | - | - | ",
                  }));
  fs::remove_all(root);
}

// The web processes this test process started (WebKit's pages run in them).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the command name may hold blanks, so read after its last ")".
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && line.substr(open + 1, close - open - 1) == "WebKitWebProces") {
      out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return out;
}

// A page whose web process keeps crashing is loaded again three times; the fourth crash within
// the minute hides its window instead of leaving it on screen without a page. Showing the window
// loads the page again, with the whole budget of reloads back. Each page's end is told once.
TEST(GtkShell, PageThatKeepsCrashingHidesItsWindowUntilShown) {
  fs::path root = fresh_root("qlm-crash");
  struct Run {
    App* app = nullptr;
    int loads = 0;         // pages that told the test they loaded
    int crashes = 0;       // crashes the shell reported
    int killed_load = 0;   // the load whose web process the test killed last
    int pages_ended = 0;   // WindowPageEnded events of window main
    bool shown = false;    // the test showed the window again
    json seen = json::array();
  } run;
  // The shell's warnings tell when it has handled a crash.
  const guint log_handler = g_log_set_handler(
      "qlm-shell", G_LOG_LEVEL_WARNING,
      [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
        if (std::string_view(message).find("ended (crashed)") != std::string_view::npos) {
          ++static_cast<Run*>(data)->crashes;
        }
        g_log_default_handler(domain, level, message, nullptr);
      },
      &run);

  ShellConfig config;
  config.command_handler = [&run](CommandCall call) -> bool {
    if (call.name != "loaded") return false;
    ++run.loads;
    respond_command(call, json(nullptr));
    return true;
  };
  config.window_event_handler = [&run](App&, const Window& window, const WindowEvent& event) {
    if (window_label(window) == "main" && std::holds_alternative<WindowPageEnded>(event)) ++run.pages_ended;
  };
  config.setup = [&run](App& app) -> base::Result<void> {
    run.app = &app;
    (void)end_a_hung_run(app);
    // Kills the web process once after each of loads 1 to 4 and after load 5 (the one showing
    // brings), noting what the window is after the fourth crash and after each later load.
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto& r = *static_cast<Run*>(data);
          auto main = get_window(*r.app, "main");
          if (!main) return G_SOURCE_CONTINUE;
          auto visible = [&] {
            auto v = window_is_visible(*main);
            return v ? json(v.value()) : json("error");
          };
          if (r.crashes == 4 && !r.shown) {
            r.seen.push_back({{"crashes", r.crashes}, {"loads", r.loads}, {"visible", visible()},
                              {"pages ended", r.pages_ended}});
            r.shown = true;
            (void)show_window(*main);
            return G_SOURCE_CONTINUE;
          }
          if (r.loads == r.killed_load) return G_SOURCE_CONTINUE;
          if (r.shown) {
            r.seen.push_back({{"crashes", r.crashes}, {"loads", r.loads}, {"visible", visible()},
                              {"pages ended", r.pages_ended}});
          }
          if (r.loads == 6) {
            (void)exit_app(*r.app, 0);
            return G_SOURCE_REMOVE;
          }
          if (r.loads <= 5 && r.crashes == r.loads - 1) {
            r.killed_load = r.loads;
            for (pid_t pid : web_processes()) kill(pid, SIGKILL);
          }
          return G_SOURCE_CONTINUE;
        },
        &run);
    return {};
  };
  Context context = page_context("com.quillmoor.crashtest", "reload.html", "Crash test");

  auto exit_code = run_shell(std::move(config), std::move(context), gtk::make_gtk_backend());
  g_log_remove_handler("qlm-shell", log_handler);
  ASSERT_TRUE(exit_code) << exit_code.error().message;
  EXPECT_EQ(exit_code.value(), 0) << "the page was not loaded again; seen: " << run.seen.dump();
  EXPECT_EQ(run.seen, json::parse(R"([
    {"crashes": 4, "loads": 4, "visible": false, "pages ended": 4},
    {"crashes": 4, "loads": 5, "visible": true, "pages ended": 4},
    {"crashes": 5, "loads": 6, "visible": true, "pages ended": 5}
  ])"));
  fs::remove_all(root);
}

// A page that loads itself again is gone as much as one whose web process ended: its window tells
// so once, before the next page runs.
TEST(GtkShell, APageLoadedAgainIsToldGoneOnce) {
  fs::path root = fresh_root("qlm-reload");
  struct Run {
    App* app = nullptr;
    int pages_ended = 0;
    json seen = json::array();  // at each load: how many pages had ended by then
  } run;
  ShellConfig config;
  config.window_event_handler = [&run](App&, const Window& window, const WindowEvent& event) {
    if (window_label(window) == "main" && std::holds_alternative<WindowPageEnded>(event)) ++run.pages_ended;
  };
  config.command_handler = [&run](CommandCall call) -> bool {
    if (call.name != "loaded") return false;
    run.seen.push_back(run.pages_ended);
    const bool again = run.seen.size() < 3;
    respond_command(call, again ? json("reload") : json(nullptr));
    if (!again) (void)exit_app(*run.app, 0);
    return true;
  };
  config.setup = [&run](App& app) -> base::Result<void> {
    run.app = &app;
    (void)end_a_hung_run(app);
    return {};
  };
  Context context = page_context("com.quillmoor.reloadtest", "reload.html", "Reload test");
  auto exit_code = run_shell(std::move(config), std::move(context), gtk::make_gtk_backend());
  ASSERT_TRUE(exit_code) << exit_code.error().message;
  EXPECT_EQ(run.seen, json::parse("[0, 1, 2]"));
  EXPECT_EQ(run.pages_ended, 2);
  fs::remove_all(root);
}

// A resize drag asked for while no button is down has ended before it began: the page's answer
// (and its window calls waiting behind it) does not wait for a release.
TEST(GtkShell, ResizeDragWithNoButtonDownIsAnsweredAtOnce) {
  fs::path root = fresh_root("qlm-drag");
  struct Run {
    App* app = nullptr;
    json seen;
  } run;
  ShellConfig config;
  config.setup = [&run](App& app) -> base::Result<void> {
    run.app = &app;
    (void)end_a_hung_run(app);
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto& r = *static_cast<Run*>(data);
          auto main = get_window(*r.app, "main");
          auto window = main ? std::dynamic_pointer_cast<gtk::GtkWebWindow>(*main) : nullptr;
          if (!window || !gtk_widget_get_mapped(GTK_WIDGET(window->gtk_window()))) return G_SOURCE_CONTINUE;
          r.seen = "not answered";
          window->start_resize_dragging(
              [&r](base::Result<void> ended) { r.seen = ended ? json("answered") : json(ended.error().message); });
          (void)exit_app(*r.app, 0);
          return G_SOURCE_REMOVE;
        },
        &run);
    return {};
  };
  Context context = page_context("com.quillmoor.dragtest", "reload.html", "Drag test");
  auto exit_code = run_shell(std::move(config), std::move(context), gtk::make_gtk_backend());
  ASSERT_TRUE(exit_code) << exit_code.error().message;
  EXPECT_EQ(run.seen, json("answered"));
  fs::remove_all(root);
}

// At scale 2 the window's outer frame is read in physical pixels as the X server has it: an odd
// position stays odd, and moves leave the size alone.
TEST(GtkShell, OuterFrameAtScaleTwo) {
  setenv("GDK_SCALE", "2", 1);  // before GTK starts
  struct Run {
    std::vector<PhysicalPosition> targets{{301, 201}, {303, 205}, {1001, 11}, {7, 9}};
    std::size_t next = 0;
    App* app = nullptr;
    json seen = json::array();
  } run;
  ShellConfig config;
  config.setup = [&run](App& app) -> base::Result<void> {
    run.app = &app;
    // Every 300 ms: read the frame the last move left, then make the next move (physical
    // pixels, straight through X, as a window manager's drag would).
    g_timeout_add(
        300,
        [](gpointer data) -> gboolean {
          auto& r = *static_cast<Run*>(data);
          auto main = get_window(*r.app, "main");
          if (!main) return G_SOURCE_CONTINUE;
          if (r.next > 0) {
            auto position = window_outer_position(*main);
            auto size = window_outer_size(*main);
            r.seen.push_back({position ? json{position->x, position->y} : json("error"),
                              size ? json{size->width, size->height} : json("error")});
          }
          if (r.next == r.targets.size()) {
            (void)exit_app(*r.app, 0);
            return G_SOURCE_REMOVE;
          }
          GList* toplevels = gtk_window_list_toplevels();
          for (GList* it = toplevels; it; it = it->next) {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(it->data));
            if (gdk && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
              XMoveWindow(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), r.targets[r.next].x, r.targets[r.next].y);
            }
          }
          g_list_free(toplevels);
          ++r.next;
          return G_SOURCE_CONTINUE;
        },
        &run);
    return {};
  };
  Context context;
  context.identifier = "com.quillmoor.scaletest";
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Scale test";
  main.width = 340;
  main.height = 400;
  main.decorations = false;
  context.windows.push_back(main);
  context.assets = qlm_shell_test::ui_files();

  auto exit_code = run_shell(std::move(config), std::move(context), gtk::make_gtk_backend());
  ASSERT_TRUE(exit_code) << exit_code.error().message;
  json expected = json::array();
  for (const auto& t : run.targets) expected.push_back({json{t.x, t.y}, json{680, 800}});
  EXPECT_EQ(run.seen, expected);
}

// Every key the accelerator parser takes reaches GDK as a key it knows: keybinder binds by GDK's
// names, and a name GDK does not know binds nothing.
TEST(GtkKeyNames, EveryAcceptedKeyIsOneGdkKnows) {
  const std::map<std::string, guint> named = {
      {"Space", GDK_KEY_space},      {"Enter", GDK_KEY_Return},     {"Tab", GDK_KEY_Tab},
      {"Escape", GDK_KEY_Escape},    {"Backspace", GDK_KEY_BackSpace}, {"Delete", GDK_KEY_Delete},
      {"Insert", GDK_KEY_Insert},    {"Home", GDK_KEY_Home},        {"End", GDK_KEY_End},
      {"PageUp", GDK_KEY_Page_Up},   {"PageDown", GDK_KEY_Page_Down}, {"Plus", GDK_KEY_plus}};
  std::vector<std::pair<std::string, guint>> keys;  // as written, and the keyval it must bind
  for (const auto& key : named_keys()) {
    auto expected = named.find(std::string(key.name));
    ASSERT_NE(expected, named.end()) << "no row for the named key " << key.name;
    keys.emplace_back(std::string(key.name), expected->second);
  }
  EXPECT_EQ(keys.size(), named.size()) << "a row for a key the parser does not take";
  for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(std::string(1, c), GDK_KEY_a + (c - 'A'));
  for (char c = '0'; c <= '9'; ++c) keys.emplace_back(std::string(1, c), GDK_KEY_0 + (c - '0'));
  for (int n = 1; n <= 24; ++n) keys.emplace_back("F" + std::to_string(n), GDK_KEY_F1 + (n - 1));
  keys.emplace_back("backspace", GDK_KEY_BackSpace);  // any case, as the user may write it

  for (const auto& [written, keyval] : keys) {
    SCOPED_TRACE(written);
    auto shortcut = parse_accelerator("CmdOrCtrl+Shift+" + written);
    ASSERT_TRUE(shortcut) << shortcut.error().message;
    EXPECT_EQ(gdk_keyval_from_name(keysym_name(shortcut->key).c_str()), keyval);
    guint parsed = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(gtk::keybinder_accelerator(shortcut.value()).c_str(), &parsed, &modifiers);
    EXPECT_EQ(parsed, keyval) << gtk::keybinder_accelerator(shortcut.value());
    EXPECT_EQ(modifiers, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  }
}

}  // namespace
}  // namespace qlm::shell
