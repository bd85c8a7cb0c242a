// The GTK + WebKitGTK engine: the window, its view, the start page's scheme and
// the main loop. Every decision is the portable half's (shell.cpp).
#include "shell/gtk/gtk_internal.h"

#include "shell/geometry.h"
#include "shell/gtk/close_guard.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/drops.h"
#include "shell/gtk/geometry.h"

#include "platform/json.h"
#include "platform/paths.h"
#include "platform/url.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>

// GLib's main-context locks are invisible to ThreadSanitizer; these tell it that
// what a thread did before posting happens before the posted function runs.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace mx::shell::gtk {

namespace {

#if defined(__SANITIZE_THREAD__)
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

constexpr char kEngineKey[] = "mx-engine";
GtkWindow* the_window = nullptr;
WebKitWebView* the_view = nullptr;

} // namespace

GtkWindow* main_window() {
  return the_window;
}

WebKitWebView* main_webview() {
  return the_view;
}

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

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* page = static_cast<const Asset*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Only the one host and the one page: other addresses under our scheme name nothing.
  if (platform::origin_of(uri) != kStartOrigin || !path || page->key != path) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are compiled in and outlive every stream.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      page->bytes.data(), static_cast<gssize>(page->bytes.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page->bytes.size()),
                                   page->mime.c_str());
  g_object_unref(stream);
}

// The persistent profile in the user's data and cache folders; nothing is kept
// when neither can be told.
WebKitWebContext* make_web_context(const Options& options) {
  const auto data_dir = platform::profile_dir(options.profile_id);
  const auto cache_dir = platform::user_cache_dir();
  WebKitWebsiteDataManager* data =
      data_dir && cache_dir ? webkit_website_data_manager_new(
                                  "base-data-directory", data_dir->c_str(), "base-cache-directory",
                                  (*cache_dir + "/" + options.profile_id).c_str(), nullptr)
                            : webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  const std::string scheme(kStartOrigin, std::string_view(kStartOrigin).find(':'));
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_asset,
                                         new Asset(options.start_page),
                                         [](gpointer p) { delete static_cast<Asset*>(p); });
  // Local: http pages can neither navigate to, frame nor fetch our content.
  webkit_security_manager_register_uri_scheme_as_local(webkit_web_context_get_security_manager(web),
                                                       scheme.c_str());
  return web;
}

// Cookies kept in the profile. Set once the start page is loading: the
// compiled-in page uses none, and opening the store is off its way to the screen.
void keep_cookies(WebKitWebContext* web, const Options& options) {
  const auto dir = platform::profile_dir(options.profile_id);
  if (!dir)
    return;
  const std::string file = *dir + "/cookies.sqlite";
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
      webkit_web_context_get_website_data_manager(web));
  webkit_cookie_manager_set_persistent_storage(cookies, file.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

GdkRGBA gdk_colour(const Rgba& c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

std::string css_colour(const Rgba& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.4f)", c.r, c.g, c.b, c.a / 255.0);
  return buf;
}

// The native window's own background: the display server fills the window with
// it before the toolkit draws anything, so the colour shows from the first frame.
void set_native_background(GtkWidget* win, const Rgba& colour) {
  gtk_widget_realize(win);
  const GdkRGBA rgba = gdk_colour(colour);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(win), &rgba);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void set_icon(GtkWindow* w, const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  gtk_window_set_icon(w, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

class GtkEngine final : public Engine {
public:
  explicit GtkEngine(EngineEvents& events) : events_(events) {
    // A polite termination request ends the loop as a window close does, also
    // while the window is being made. Kept until the engine goes, after the exit
    // hook: else a second SIGTERM or Ctrl-C would skip the stop.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
      signal_sources_.push_back(g_unix_signal_add(sig, on_signal, this));
  }

  ~GtkEngine() override {
    schedule_check(std::nullopt);
    for (guint id : signal_sources_)
      g_source_remove(id);
    close_window();
    if (web_context_)
      g_object_unref(web_context_);
    if (loop_)
      g_main_loop_unref(loop_);
  }

  Result<void> show_frame(const Options& options) override {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(win);
    gtk_window_set_title(w, options.title.c_str());
    gtk_window_set_default_size(w, options.width, options.height);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + css_colour(options.background) + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    set_icon(w, options.icon);

    // As the user left it, unless it is gone from every screen.
    if (auto file = geometry_file(options.profile_id)) {
      geometry_file_ = *file;
      const Geometry fallback{options.width, options.height, false, std::nullopt};
      restore_geometry(w, restored_geometry(load_geometry(*file), monitor_work_areas(w), fallback));
    }

    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), this);
    window_ = the_window = w;
    set_native_background(win, options.background);
    gtk_widget_show(win);
    // Sent now rather than at the loop's next turn: the engine's start-up comes
    // first on this thread. Not awaited: the server maps it meanwhile.
    gdk_display_flush(gtk_widget_get_display(win));
    return {};
  }

  void attach_view(const Options& options) override {
    if (!window_)
      return;
    web_context_ = make_web_context(options);
    pass_closes_through_dialogs();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    view_ = the_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                    web_context_, "user-content-manager", content,
                                                    "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_set_data(G_OBJECT(view_), kEngineKey, this);
    install_page_channel(view_, content, events_);
    take_file_drops(view_, content);
    g_object_unref(content);

    const GdkRGBA bg = gdk_colour(options.background);
    webkit_web_view_set_background_color(view_, &bg);

    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_ended), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "resource-load-started", G_CALLBACK(on_resource_load_started), this);
    for (const char* input : {"button-press-event", "key-press-event"})
      g_signal_connect(view_, input, G_CALLBACK(on_input), this);

    leave_ = options.texts.leave;
    gtk_container_add(GTK_CONTAINER(window_),
                      handle_downloads(web_context_, GTK_WIDGET(view_), options.texts.downloads));
    load(kStartOrigin + options.start_page.key);
    gtk_widget_show(GTK_WIDGET(view_));
    keep_cookies(web_context_, options);
  }

  void post(std::function<void()> fn) override { post_to_ui(std::move(fn)); }

  void load(const std::string& url) override {
    if (view_)
      webkit_web_view_load_uri(view_, url.c_str());
  }

  void show_status(const std::string& text) override {
    if (!view_)
      return;
    // The start page's own function; the text goes as a JSON string literal.
    const std::string script = "window.setStatus(" + json_string_literal(text) + ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void present(const std::string& activation_token) override {
    if (!window_)
      return;
    gtk_window_deiconify(window_);
    // On a shown window the startup id presents it with the later start's time,
    // which focus-stealing prevention accepts.
    if (!activation_token.empty())
      gtk_window_set_startup_id(window_, activation_token.c_str());
    gtk_window_present(window_);
  }

  void reload() override {
    if (!view_)
      return;
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri && *uri)
      webkit_web_view_load_uri(view_, uri);
    else
      webkit_web_view_reload(view_);
  }

  bool page_process_responsive() override {
    return !view_ || webkit_web_view_get_is_web_process_responsive(view_);
  }

  void restart_page_process() override {
    if (view_)
      webkit_web_view_terminate_web_process(view_);
  }

  void schedule_check(std::optional<Clock::duration> after) override {
    if (check_timer_)
      g_source_remove(check_timer_);
    check_timer_ = 0;
    if (!after)
      return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*after).count();
    check_timer_ = g_timeout_add(static_cast<guint>(ms), on_check_due, this);
  }

  int run() override {
    loop_ = g_main_loop_new(nullptr, FALSE);
    if (!quitting_)
      g_main_loop_run(loop_);
    return exit_code_;
  }

  void quit(int code) override {
    if (quitting_)
      return;
    quitting_ = true;
    exit_code_ = code;
    if (loop_)
      g_main_loop_quit(loop_);
  }

  void close_window() override {
    save_geometry_now();
    if (window_)
      gtk_widget_destroy(GTK_WIDGET(window_));
  }

private:
  // Saved at the close the user asked for and at every other end of the window.
  void save_geometry_now() {
    if (window_ && !geometry_file_.empty())
      (void)save_geometry(geometry_file_, read_geometry(window_));
  }

  // The title-bar button, Alt+F4, the window manager's close: the page is asked
  // first, once and bounded in time.
  static gboolean on_delete(GtkWidget* win, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    self->save_geometry_now();
    if (!downloads_let_close(self->web_context_))
      return TRUE;
    return ask_page_before_close(win, self->view_, self->leave_);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    self->schedule_check(std::nullopt);
    self->window_ = the_window = nullptr;
    self->view_ = the_view = nullptr;
    self->events_.window_closed();
  }

  static gboolean on_signal(gpointer data) {
    static_cast<GtkEngine*>(data)->quit(0);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_check_due(gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    self->check_timer_ = 0;
    self->events_.check_due();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_input(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkEngine*>(data)->events_.user_input();
    return FALSE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return TRUE; // no context menu
  }

  // One window only: window.open and target=_blank that reached it get no view.
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    static_cast<GtkEngine*>(data)->new_window(view, action);
    return nullptr;
  }

  void new_window(WebKitWebView* view, WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (events_.navigation({uri_of(request), false, true,
                            webkit_navigation_action_is_user_gesture(action) != FALSE}) ==
        NavigationDecision::Allow)
      webkit_web_view_load_request(view, request);
  }

  static std::string uri_of(WebKitURIRequest* request) {
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
  }

  // A navigation action names no frame: the view's main resource reports the
  // top frame's loads again, redirects included, and the top frame's response
  // is the last line. A dropped file is a file: navigation like any other.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
          self->events_.navigation({uri_of(webkit_response_policy_decision_get_request(response)),
                                    true}) == NavigationDecision::Allow)
        return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      self->new_window(view, action);
      return TRUE;
    }
    if (self->events_.navigation({uri_of(webkit_navigation_action_get_request(action)), false,
                                  false, webkit_navigation_action_is_user_gesture(action) != FALSE,
                                  webkit_navigation_action_is_redirect(action) != FALSE}) ==
        NavigationDecision::Allow)
      return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  void main_load(WebKitURIRequest* request, bool redirect) {
    if (view_ && events_.navigation({uri_of(request), true, false, false, redirect}) !=
                     NavigationDecision::Allow)
      webkit_web_view_stop_loading(view_);
  }

  static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                       WebKitURIRequest* request, gpointer data) {
    if (webkit_web_view_get_main_resource(view) != resource)
      return;
    // Disconnected when the view goes; the engine outlives it.
    g_signal_connect_object(resource, "sent-request", G_CALLBACK(on_main_sent_request), view,
                            GConnectFlags(0));
    static_cast<GtkEngine*>(data)->main_load(request, false);
  }

  static void on_main_sent_request(WebKitWebResource* resource, WebKitURIRequest* request,
                                   WebKitURIResponse* redirected, gpointer view) {
    auto* self = static_cast<GtkEngine*>(g_object_get_data(G_OBJECT(view), kEngineKey));
    if (redirected && self && webkit_web_view_get_main_resource(WEBKIT_WEB_VIEW(view)) == resource)
      self->main_load(request, true);
  }

  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    static_cast<GtkEngine*>(data)->events_.page_process_ended(reason ==
                                                              WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    // The document's own address: the view's already names a load asked for
    // and not begun, while the one before it still commits and finishes.
    WebKitWebResource* main = webkit_web_view_get_main_resource(view);
    const char* raw = main ? webkit_web_resource_get_uri(main) : webkit_web_view_get_uri(view);
    const std::string uri = raw ? raw : "";
    if (event == WEBKIT_LOAD_COMMITTED)
      self->events_.committed(uri);
    else if (event == WEBKIT_LOAD_FINISHED && platform::origin_of(uri) == kStartOrigin)
      self->events_.start_page_ready();
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error,
                                 gpointer data) {
    auto* self = static_cast<GtkEngine*>(data);
    const bool cancelled =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    return self->events_.load_failed(failing_uri ? failing_uri : "", cancelled,
                                     error ? error->message : "")
               ? TRUE
               : FALSE;
  }

  EngineEvents& events_;
  std::string geometry_file_; // empty: the state folder cannot be had
  Texts::Leave leave_;        // the close's "leave?" question
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint check_timer_ = 0;
  std::vector<guint> signal_sources_;
  bool quitting_ = false;
  int exit_code_ = 0;
};

} // namespace
} // namespace mx::shell::gtk

namespace mx::shell {

namespace {
constexpr int kDisplayAsks = 10;
constexpr gulong kDisplayAskPauseUs = 200 * 1000;
} // namespace

Result<std::unique_ptr<Engine>> make_engine(EngineEvents& events, const Options& options) {
  // The window's WM_CLASS, which desktop entries match, follows the program name
  // ("marlowix", class "Marlowix"), whatever name the program was started under.
  if (!options.program_name.empty())
    g_set_prgname(options.program_name.c_str());
  const char* display = g_getenv("DISPLAY");
  const bool named = (display && *display) || g_getenv("WAYLAND_DISPLAY");
  bool opened = gtk_init_check(nullptr, nullptr);
  // A display that is there may turn a client away for a moment (busy, or at its
  // client limit): ask again for a while before giving up.
  for (int ask = 0; !opened && named && ask < kDisplayAsks; ++ask) {
    g_usleep(kDisplayAskPauseUs);
    opened = gtk_init_check(nullptr, nullptr);
  }
  if (!opened) {
    return Error{
        options.texts.no_display + "（" +
        (display && *display ? std::string("DISPLAY=") + display : options.texts.display_unset) +
        "）"};
  }
  return std::unique_ptr<Engine>(std::make_unique<gtk::GtkEngine>(events));
}

bool window_shows_pages() {
  return true;
}

} // namespace mx::shell
