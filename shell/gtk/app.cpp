#include "shell/gtk/app_impl.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/native.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mx::shell {

namespace gtk {

// GLib's main-context locks are invisible to ThreadSanitizer; these tell it that
// what a thread did before posting happens before the posted function runs.
#if defined(__SANITIZE_THREAD__)
#define MX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MX_TSAN 1
#endif
#endif
#ifdef MX_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif
namespace {
#ifdef MX_TSAN
void handed_off(void* p) {
  __tsan_release(p);
}
void taken_over(void* p) {
  __tsan_acquire(p);
}
#else
void handed_off(void*) {}
void taken_over(void*) {}
#endif
} // namespace

void post_to_ui(std::function<void()> fn) {
  using Fn = std::function<void()>;
  auto* posted = new Fn(std::move(fn));
  handed_off(posted);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        taken_over(p);
        (*static_cast<Fn*>(p))();
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer p) { delete static_cast<Fn*>(p); });
}

std::string resolve_url(const std::string& url) {
  // An address with a scheme is taken as it is; anything else names an asset.
  const auto colon = url.find(':');
  if (colon != std::string::npos && url.find_first_of("/?#") > colon)
    return url;
  std::string path = url;
  while (!path.empty() && path.front() == '/')
    path.erase(0, 1);
  return std::string(kAssetOrigin) + "/" + path;
}

std::string origin_of(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri)
    return {};
  std::string out;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (scheme && host && *host) {
    out = scheme;
    out += "://";
    // The parser drops an IPv6 literal's brackets; the origin keeps them.
    const bool ipv6 = std::strchr(host, ':') != nullptr;
    out += ipv6 ? "[" : "";
    out += host;
    out += ipv6 ? "]" : "";
    if (g_uri_get_port(uri) != -1)
      out += ":" + std::to_string(g_uri_get_port(uri));
    for (auto& c : out)
      c = static_cast<char>(g_ascii_tolower(c));
  }
  g_uri_unref(uri);
  return out;
}

} // namespace gtk

namespace {

std::string xdg_dir(const char* variable, const char* fallback) {
  const char* value = g_getenv(variable);
  if (value && g_path_is_absolute(value))
    return value;
  return std::string(g_get_home_dir()) + "/" + fallback;
}

struct AssetTable {
  std::vector<Asset> assets;
};

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* table = static_cast<const AssetTable*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* found = nullptr;
  // Only the one host: other authorities under our scheme name nothing.
  if (gtk::origin_of(uri) == gtk::kAssetOrigin && path) {
    for (const auto& asset : table->assets)
      if (asset.key == path)
        found = &asset;
  }
  if (!found) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are compiled in and outlive every stream.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      found->bytes.data(), static_cast<gssize>(found->bytes.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(found->bytes.size()),
                                   found->mime.c_str());
  g_object_unref(stream);
}

// The persistent profile's data folder, named by the identifier.
std::string profile_data_dir(const Context& context) {
  return xdg_dir("XDG_DATA_HOME", ".local/share") + "/" + context.identity.identifier;
}

WebKitWebContext* make_web_context(const Context& context) {
  WebKitWebsiteDataManager* data = nullptr;
  if (context.window.incognito) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string data_dir = profile_data_dir(context);
    const std::string cache_dir =
        xdg_dir("XDG_CACHE_HOME", ".cache") + "/" + context.identity.identifier;
    data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                           "base-cache-directory", cache_dir.c_str(), nullptr);
  }
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  auto* table = new AssetTable{context.assets};
  webkit_web_context_register_uri_scheme(web, gtk::kAssetScheme, serve_asset, table,
                                         [](gpointer p) { delete static_cast<AssetTable*>(p); });
  // Local: http pages can neither navigate to, frame nor fetch our content.
  webkit_security_manager_register_uri_scheme_as_local(webkit_web_context_get_security_manager(web),
                                                       gtk::kAssetScheme);
  return web;
}

// Cookies kept in the profile. Set once the start page is loading: the
// compiled-in page uses none, and opening the store is off its way to the screen.
void keep_cookies(WebKitWebContext* web, const Context& context) {
  if (context.window.incognito)
    return;
  const std::string file = profile_data_dir(context) + "/cookies.sqlite";
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
      webkit_web_context_get_website_data_manager(web));
  webkit_cookie_manager_set_persistent_storage(cookies, file.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

gboolean on_unix_signal(gpointer data) {
  static_cast<App::Impl*>(data)->request_exit(0);
  return G_SOURCE_CONTINUE;
}

} // namespace

// ---- App ---------------------------------------------------------------------

App::Impl::~Impl() {
  if (web_context)
    g_object_unref(web_context);
}

void App::Impl::emit(RunEvent event) {
  if (!on_event)
    return;
  App handle(self.lock());
  on_event(handle, event);
}

void App::Impl::request_exit(int code) {
  if (exiting)
    return;
  exiting = true;
  exit_code = code;
  emit(RunEvent::ExitRequested);
  if (loop)
    g_main_loop_quit(loop);
}

void App::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(impl_->mutex);
  impl_->state[type] = std::move(value);
}

std::shared_ptr<void> App::state_any(std::type_index type) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->state.find(type);
  return it == impl_->state.end() ? nullptr : it->second;
}

std::shared_ptr<WebWindow> App::get_window(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->main && impl_->main->open && impl_->main->label() == label)
    return impl_->main;
  return nullptr;
}

namespace {

class GtkSettingsView : public WebViewSettings {
public:
  explicit GtkSettingsView(gtk::GtkWebWindow& window) : window_(window) {}

  Result<void> set_default_context_menus_enabled(bool on) override {
    window_.context_menus = on;
    return {};
  }
  Result<void> set_dev_tools_enabled(bool on) override {
    if (!window_.view)
      return Error{"the web view is gone"};
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(window_.view), on);
    window_.dev_tools = on;
    return {};
  }
  // The view has no status bar to show or hide.
  Result<void> set_status_bar_enabled(bool) override { return {}; }
  // The engine binds no browser keys (reload, back, zoom, find): off is all it offers.
  Result<void> set_browser_accelerator_keys_enabled(bool on) override {
    if (on)
      return Error{"the web view has no browser keys"};
    return {};
  }

private:
  gtk::GtkWebWindow& window_;
};

} // namespace

Result<void> App::with_webview(std::string_view label,
                               std::function<void(WebViewSettings&)> fn) const {
  auto window = std::static_pointer_cast<gtk::GtkWebWindow>(get_window(label));
  if (!window || !window->open)
    return Error{"no window labelled " + std::string(label)};
  auto task = [window, fn = std::move(fn)] {
    if (!window->view)
      return;
    GtkSettingsView settings(*window);
    fn(settings);
  };
  if (impl_->on_ui_thread())
    task();
  else
    gtk::post_to_ui(std::move(task));
  return {};
}

void App::exit(int code) const {
  std::weak_ptr<Impl> weak = impl_;
  gtk::post_to_ui([weak, code] {
    if (auto impl = weak.lock())
      impl->request_exit(code);
  });
}

int App::run(std::function<void(App&, RunEvent)> on_event) {
  Impl& s = *impl_;
  s.on_event = std::move(on_event);
  s.exiting = false;
  s.exit_code = 0;
  s.loop = g_main_loop_new(nullptr, FALSE);

  // A polite termination request ends the loop as a window close does, so the
  // exit event still runs.
  guint signal_sources[] = {g_unix_signal_add(SIGTERM, on_unix_signal, &s),
                            g_unix_signal_add(SIGINT, on_unix_signal, &s),
                            g_unix_signal_add(SIGHUP, on_unix_signal, &s)};

  if (s.context.window.create) {
    auto window = std::make_shared<gtk::GtkWebWindow>(s.context.window.label, impl_);
    {
      std::lock_guard lock(s.mutex);
      s.main = window;
    }
    // The window is on screen before the engine's start-up, which takes longer.
    window->show_frame(s.context.window, s.context.window_icon);
    if (!s.web_context) {
      s.web_context = make_web_context(s.context);
      gtk::handle_downloads(s.web_context, [w = std::weak_ptr(window)] {
        auto win = w.lock();
        return win && win->window ? GTK_WINDOW(win->window) : nullptr;
      });
    }
    window->attach_view(s.context.window, s.web_context, s.plugins);
    keep_cookies(s.web_context, s.context);
  }

  if (s.setup) {
    if (auto done = s.setup(*this); !done)
      fatal("the setup hook failed: " + done.error().text);
  }
  s.emit(RunEvent::Ready);
  if (!s.exiting)
    g_main_loop_run(s.loop);

  // The sources stay until the exit event has stopped the backend: without them a
  // second SIGTERM or Ctrl-C would take the default action and skip the stop.
  s.emit(RunEvent::Exit);
  for (guint id : signal_sources)
    g_source_remove(id);

  if (s.main)
    s.main->destroy();
  g_main_loop_unref(s.loop);
  s.loop = nullptr;
  s.on_event = nullptr;
  return s.exit_code;
}

// ---- Builder -----------------------------------------------------------------

Result<App> Builder::build(Context context) {
  // The window's WM_CLASS comes from the program name ("marlowix", class
  // "Marlowix"), which desktop entries match; set it so that the name the program
  // was started under cannot change it.
  if (!context.identity.package_name.empty())
    g_set_prgname(context.identity.package_name.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return Error{"cannot open the display"};
  if (context.window.label.empty())
    return Error{"the window has no label"};
  auto impl = std::make_shared<App::Impl>();
  impl->self = impl;
  impl->ui_thread = std::this_thread::get_id();
  impl->context = std::move(context);
  impl->plugins = plugins_;
  impl->handler = handler_;
  impl->setup = setup_;
  return App(std::move(impl));
}

// ---- misc --------------------------------------------------------------------

void fatal(std::string_view report) {
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

namespace gtk {

GtkWindow* native_window(const App& app, std::string_view label) {
  auto window = std::static_pointer_cast<GtkWebWindow>(app.get_window(label));
  return window && window->window ? GTK_WINDOW(window->window) : nullptr;
}

WebKitWebView* native_webview(const App& app, std::string_view label) {
  auto window = std::static_pointer_cast<GtkWebWindow>(app.get_window(label));
  return window ? window->view : nullptr;
}

} // namespace gtk
} // namespace mx::shell
