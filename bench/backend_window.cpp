// Baselines for the backend-page benchmark: a bare WebKitGTK window wired to the
// demo backend by hand, the same size and place as the launcher's.
//
//   bench_backend_window sequential APP_DIR PORT
//     starts uvicorn, polls its health until it answers, then opens the window
//     on its address: the usual way a Python web app gets a window.
//   bench_backend_window parallel APP_DIR PORT PAUSE_MS
//     opens the window on the start page (inline) at once, starts uvicorn,
//     polls its health with PAUSE_MS between probes and navigates when it
//     answers: the launcher's order, with nothing else of the launcher.
//
// uvicorn is started as the launcher starts it (same plan, Debian's python3).
#include "backend/launch.h"
#include "backend/probe.h"
#include "platform/process.h"
#include "splash/index_html.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

mx::platform::Process start_backend(const std::string& app_dir, std::uint16_t port) {
  auto plan = mx::backend::launch_plan("/usr/bin/python3", app_dir, app_dir + "/dist/ui", port);
  auto child = mx::platform::spawn(plan);
  if (!child) {
    std::fprintf(stderr, "cannot start uvicorn: %s\n", child.error().text.c_str());
    std::exit(1);
  }
  return std::move(*child);
}

// Probes until healthy; false after 30 s. A window wired by hand trusts whoever
// answers: no owner check.
bool wait_healthy(std::uint16_t port, std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  const auto anyone = [](const mx::platform::LoopbackConnection&) {
    return mx::platform::ServerEnd::Held;
  };
  while (std::chrono::steady_clock::now() < deadline) {
    if (mx::backend::probe_health(port, std::chrono::steady_clock::now() + 2s, anyone).healthy)
      return true;
    std::this_thread::sleep_for(pause);
  }
  return false;
}

GtkWidget* make_window(WebKitWebView** view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  *view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(*view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return window;
}

struct Navigation {
  WebKitWebView* view;
  std::string url;
};

} // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[1], "parallel") == 0 && argc < 5)) {
    std::fprintf(stderr, "usage: %s sequential|parallel APP_DIR PORT [PAUSE_MS]\n", argv[0]);
    return 2;
  }
  const bool sequential = std::strcmp(argv[1], "sequential") == 0;
  const std::string app_dir = argv[2];
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[3]));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  mx::platform::Process backend;
  WebKitWebView* view = nullptr;
  if (sequential) {
    backend = start_backend(app_dir, port);
    if (!wait_healthy(port, 20ms)) {
      (void)backend.terminate();
      return 1;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = make_window(&view);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(window);
  } else {
    const auto pause = std::chrono::milliseconds(std::atoi(argv[4]));
    gtk_init(&argc, &argv);
    GtkWidget* window = make_window(&view);
    const auto page = mx::splash::index_html();
    const std::string html(reinterpret_cast<const char*>(page.data()), page.size());
    webkit_web_view_load_html(view, html.c_str(), nullptr);
    gtk_widget_show_all(window);
    backend = start_backend(app_dir, port);
    std::thread([port, pause, nav = new Navigation{view, url}] {
      if (!wait_healthy(port, pause)) {
        delete nav;
        return;
      }
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            auto* n = static_cast<Navigation*>(p);
            webkit_web_view_load_uri(n->view, n->url.c_str());
            return G_SOURCE_REMOVE;
          },
          nav, [](gpointer p) { delete static_cast<Navigation*>(p); });
    }).detach();
  }
  gtk_main();
  (void)backend.terminate();
  (void)backend.wait();
  std::_Exit(0);
}
