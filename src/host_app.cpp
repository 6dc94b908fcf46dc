// Start-up and lifecycle of the desktop host.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "app_context.h"
#include "app_icons.h"
#include "app_identity.h"
#include "asset_scheme.h"
#include "bridge_dispatch.h"
#include "deep_link.h"
#include "dialog_service.h"
#include "drawing_mode.h"
#include "fs_service.h"
#include "http_service.h"
#include "main_window.h"
#include "opener_service.h"
#include "page_scope.h"
#include "path_scope.h"
#include "path_service.h"
#include "window_service.h"

namespace pinwhirl {

namespace {

struct Host {
  std::unique_ptr<AppContext> context;
  bool automation = false;
  DrawingMode drawing = DrawingMode::kSoftware;
  std::string executable;
  GtkApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  BridgeDispatcher bridge;
  PathScope scope;
  MainWindow* window = nullptr;
  std::vector<std::string> start_urls;
  std::string setup_error;
};

void log_line(const std::string& text) {
  std::fprintf(stdout, "[host] %s\n", text.c_str());
  std::fflush(stdout);
}

std::string executable_path(const char* argv0) {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return argv0;
}

std::vector<std::string> arguments_of(GApplicationCommandLine* cmdline) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  return args;
}

void register_services(Host& host) {
  const KnownDirs& dirs = host.context->dirs;
  g_mkdir_with_parents(dirs.app_data.c_str(), 0700);
  host.scope = page_file_scope(dirs);

  host.bridge.add("deep_link.get_current",
                  [&host](const Json&, const ReplyPtr& r) { r->resolve(host.start_urls); });
  register_dialog_service(host.bridge, host.window, host.scope);
  register_fs_service(host.bridge, host.scope);
  register_opener_service(host.bridge, dirs);
  register_http_service(host.bridge, host.context->settings.web_service_origin);
  register_path_service(host.bridge, dirs);
  register_window_service(host.bridge, host.window);
}

WebKitWebContext* create_web_context(Host& host) {
  // Site data (local storage, databases) lives under the application data folder so the
  // board's settings and autosave survive restarts.
  const std::string data = host.context->dirs.app_data + "/webview";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/" + kBundleId;
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  register_asset_scheme(ctx, *host.context);
  return ctx;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* host = static_cast<Host*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, 1, 4, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     auto* h = static_cast<Host*>(d);
                     return h->window ? h->window->view() : nullptr;
                   }),
                   host);
}

// Setup hook: register the deep-link scheme with the desktop. Failing here aborts start-up.
void on_startup(GApplication* app, gpointer data) {
  auto* host = static_cast<Host*>(data);
  const std::string err = register_url_scheme_with_desktop(host->executable);
  if (!err.empty()) {
    host->setup_error = err;
    g_application_quit(app);
    return;
  }
  // The desktop entry names the icon; without it the entry still works, so a failure is only logged.
  const std::string icons = install_desktop_icons(host->context->assets);
  if (!icons.empty()) log_line("cannot install the application icons: " + icons);
  // Chosen before the web view exists: its renderer reads the environment once, at start.
  const DrawingChoice drawing = choose_drawing_mode(g_getenv("PINWHIRL_DRAWING_MODE"), has_gpu_render_node());
  if (drawing.mode == DrawingMode::kSoftwareGl) {
    g_setenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1", TRUE);
    // Layers are painted on the CPU and software GL only composites them: rasterising through
    // software GL pans a 1,000-item board at a quarter of the frame rate.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  }
  host->drawing = drawing.mode;
  log_line(std::string("drawing mode: ") + drawing_mode_name(drawing.mode) + " (" + drawing.reason + ")");
  host->web_context = create_web_context(*host);
  if (host->automation) {
    webkit_web_context_set_automation_allowed(host->web_context, TRUE);
    g_signal_connect(host->web_context, "automation-started", G_CALLBACK(on_automation_started), host);
  }
  register_services(*host);
}

void on_shutdown(GApplication*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->window) {
    const std::string err = host->window->save_state();
    if (!err.empty()) log_line("cannot save the window state: " + err);
  }
}

void open_main_window(Host& host) {
  host.window =
      new MainWindow(host.app, *host.context, host.bridge, host.web_context, host.automation, host.drawing);
  g_signal_connect(host.window->window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto* h = static_cast<Host*>(d);
                     delete h->window;
                     h->window = nullptr;
                   }),
                   &host);
  // Automation sessions close the view; end the window with it so the session can finish.
  g_signal_connect_swapped(host.window->view(), "close", G_CALLBACK(gtk_widget_destroy),
                           host.window->window());
}

// First launch: open the window. Later launches (arriving here from the second process):
// hand over deep links, then show, restore and focus the existing window.
int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (!host->setup_error.empty()) return 1;
  const auto urls = deep_link_urls(arguments_of(cmdline));
  if (!g_application_command_line_get_is_remote(cmdline) && !host->window) {
    host->start_urls = urls;
    open_main_window(*host);
    return 0;
  }
  log_line("second launch with " + std::to_string(urls.size()) + " link(s)");
  if (host->window) {
    for (const auto& url : urls) host->window->emit_event("deep-link://new-url", Json::array({url}));
    host->window->present();
  } else {
    open_main_window(*host);
    host->window->present();
  }
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  Host host;
  host.executable = executable_path(argv[0]);

  // --automation is the host's only switch, for WebDriver-driven tests; everything else
  // reaches the (first) instance as arguments.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0)
      host.automation = true;
    else
      args.push_back(argv[i]);
  }
  args.push_back(nullptr);

  host.context = build_app_context_on_worker();

  host.app = gtk_application_new(kBundleId, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(host.app, "startup", G_CALLBACK(on_startup), &host);
  g_signal_connect(host.app, "command-line", G_CALLBACK(on_command_line), &host);
  g_signal_connect(host.app, "shutdown", G_CALLBACK(on_shutdown), &host);
  // A terminated session ends like a closed window: state saved, status 0.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(sig, G_SOURCE_FUNC(+[](gpointer app) -> gboolean {
                        g_application_quit(G_APPLICATION(app));
                        return G_SOURCE_CONTINUE;
                      }),
                      host.app);
  const int status =
      g_application_run(G_APPLICATION(host.app), static_cast<int>(args.size()) - 1, args.data());
  if (!host.setup_error.empty()) {
    std::fprintf(stderr, "running the application failed: %s\n", host.setup_error.c_str());
    return 1;
  }
  if (host.window) gtk_widget_destroy(GTK_WIDGET(host.window->window()));
  g_object_unref(host.app);
  return status;
}

}  // namespace pinwhirl
