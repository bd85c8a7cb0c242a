// Internals shared by the GTK shell's sources.
#pragma once

#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace mx::shell {

namespace gtk {

// Queues `fn` on the UI thread's main context; never waits for it.
void post_to_ui(std::function<void()> fn);

// Shares `object` with other threads; whichever thread lets go of it last, it is
// deleted on the UI thread: at once there, else from the main loop. For objects
// that hold the engine's references. Call on the UI thread.
template <class T> std::shared_ptr<T> ui_owned(std::unique_ptr<T> object) {
  return std::shared_ptr<T>(object.release(), [ui = std::this_thread::get_id()](T* p) {
    if (std::this_thread::get_id() == ui)
      delete p;
    else
      post_to_ui([p] { delete p; });
  });
}

// `url` as the view should load it: relative addresses name embedded assets.
std::string resolve_url(const std::string& url);

// "scheme://host[:port]" of an absolute URL, lower-cased, an IPv6 host in
// brackets as a page's own origin has it; empty when it has none.
std::string origin_of(const std::string& url);

class GtkWebWindow;

} // namespace gtk

struct App::Impl {
  Context context;
  std::vector<Plugin> plugins;
  CommandHandler handler;
  std::function<Result<void>(App&)> setup;

  WebKitWebContext* web_context = nullptr; // made once the window is on screen
  std::thread::id ui_thread;

  mutable std::mutex mutex; // guards `state` and `main`
  std::unordered_map<std::type_index, std::shared_ptr<void>> state;
  std::shared_ptr<gtk::GtkWebWindow> main;

  // UI thread only.
  GMainLoop* loop = nullptr;
  bool exiting = false;
  int exit_code = 0;
  std::function<void(App&, RunEvent)> on_event;
  std::weak_ptr<Impl> self;

  ~Impl();
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
  void request_exit(int code);
  void emit(RunEvent event);
};

namespace gtk {

class GtkWebWindow : public WebWindow, public std::enable_shared_from_this<GtkWebWindow> {
public:
  GtkWebWindow(std::string label, std::weak_ptr<App::Impl> app)
      : label_(std::move(label)), app_(std::move(app)) {}

  const std::string& label() const override { return label_; }
  Result<void> navigate(const std::string& url) override;
  Result<void> eval(const std::string& script) override;
  bool closed() const override { return destroyed; }

  // UI thread only. The frame first: the window is shown in its own colour and
  // drawn once before the engine starts; then the view and its first load.
  void show_frame(const WindowConfig& config, const Icon& icon);
  void attach_view(const WindowConfig& config, WebKitWebContext* context,
                   const std::vector<Plugin>& plugins);
  void destroy();

  std::atomic<bool> open{false};
  std::atomic<bool> destroyed{false};
  GtkWidget* window = nullptr;   // UI thread only
  WebKitWebView* view = nullptr; // UI thread only
  bool context_menus = true;     // UI thread only
  bool dev_tools = false;        // UI thread only
  // When the view last came back after its web process died; UI thread only.
  std::vector<std::chrono::steady_clock::time_point> crash_reloads;
  // Origin of the page the window opened on; UI thread only.
  std::string start_origin;
  // The page a navigate asked for, watched until it commits; UI thread only.
  struct Delivery {
    std::string uri;
    int loads = 0;
    guint timer = 0;
  } delivery;
  std::weak_ptr<App::Impl> app() const { return app_; }

private:
  std::string label_;
  std::weak_ptr<App::Impl> app_;
};

// The page-to-host channel of one web view (channel.cpp).
void install_page_channel(GtkWebWindow& window, WebKitUserContentManager* content,
                          const std::vector<Plugin>& plugins);

} // namespace gtk
} // namespace mx::shell
