#include "shell/gtk/app_impl.h"

#include <algorithm>
#include <cstdio>

namespace mx::shell::gtk {

namespace {

std::string css_colour(const Rgba& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.4f)", c.r, c.g, c.b, c.a / 255.0);
  return buf;
}

GdkRGBA gdk_colour(const Rgba& c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) {
  // TRUE swallows the menu.
  return static_cast<GtkWebWindow*>(data)->context_menus ? FALSE : TRUE;
}

// One window only: window.open and target=_blank get no view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// No print dialog.
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A dropped file turns into a file: navigation; pages never load local files.
    if (uri && g_ascii_strncasecmp(uri, "file:", 5) == 0) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A page that keeps killing its web process would otherwise reload forever.
constexpr std::size_t kMaxCrashReloads = 3;
constexpr auto kCrashReloadSpan = std::chrono::seconds(30);

// A crashed web process leaves the view blank: load its page again. A process
// ended on purpose (TERMINATED_BY_API) stays down.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
    return;
  auto* self = static_cast<GtkWebWindow*>(data);
  const auto now = std::chrono::steady_clock::now();
  auto& reloads = self->crash_reloads;
  std::erase_if(reloads, [&](auto at) { return now - at >= kCrashReloadSpan; });
  // Standard error carries only the hand-over and failure lines: stop quietly.
  if (reloads.size() >= kMaxCrashReloads)
    return;
  reloads.push_back(now);
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && *uri)
    webkit_web_view_load_uri(view, uri);
  else
    webkit_web_view_reload(view);
}

// A navigate's load can be lost or stall: issued while the first page is still
// loading, overtaken by it, refused by a backend that is not quite up, or stuck
// in a web process that starts late. Each load gets a bound to commit in, longer
// each time, and the page is asked for again until it commits or the tries run out.
constexpr int kMaxDeliveryLoads = 5;
constexpr guint kCommitBoundSeconds = 5; // times the number of the load
constexpr guint kRetryAfterFailureMs = 1000;

void stop_delivery(GtkWebWindow& self) {
  if (self.delivery.timer)
    g_source_remove(self.delivery.timer);
  self.delivery = {};
}

gboolean on_delivery_due(gpointer data);

void arm_delivery_timer(GtkWebWindow& self, guint ms) {
  if (self.delivery.timer)
    g_source_remove(self.delivery.timer);
  using Weak = std::weak_ptr<GtkWebWindow>;
  self.delivery.timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, ms, on_delivery_due, new Weak(self.weak_from_this()),
                         [](gpointer p) { delete static_cast<Weak*>(p); });
}

void load_delivery(GtkWebWindow& self) {
  if (!self.view || self.delivery.uri.empty())
    return;
  if (self.delivery.loads >= kMaxDeliveryLoads)
    return stop_delivery(self);
  ++self.delivery.loads;
  webkit_web_view_load_uri(self.view, self.delivery.uri.c_str());
  arm_delivery_timer(self, kCommitBoundSeconds * 1000 * self.delivery.loads);
}

gboolean on_delivery_due(gpointer data) {
  auto self = static_cast<std::weak_ptr<GtkWebWindow>*>(data)->lock();
  if (!self)
    return G_SOURCE_REMOVE;
  self->delivery.timer = 0;
  if (!self->view || self->delivery.uri.empty())
    return G_SOURCE_REMOVE;
  if (self->delivery.loads >= kMaxDeliveryLoads) {
    stop_delivery(*self);
    return G_SOURCE_REMOVE;
  }
  // A web process that stopped answering would swallow the next load as well.
  if (!webkit_web_view_get_is_web_process_responsive(self->view))
    webkit_web_view_terminate_web_process(self->view);
  load_delivery(*self);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (event != WEBKIT_LOAD_COMMITTED || self->delivery.uri.empty())
    return;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string origin = origin_of(uri ? uri : "");
  if (origin == origin_of(self->delivery.uri) || origin != self->start_origin) {
    // Arrived, or the page went on where its server sent it.
    stop_delivery(*self);
    return;
  }
  // The first page committed after the navigate and took its place.
  load_delivery(*self);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error,
                        gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (self->delivery.uri.empty() || !failing_uri ||
      origin_of(failing_uri) != origin_of(self->delivery.uri))
    return FALSE;
  // Replaced by a newer load, ours or another: that one is watched instead.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  if (self->delivery.loads >= kMaxDeliveryLoads) {
    stop_delivery(*self);
    return FALSE; // the engine's error page says why
  }
  // Keep what the window shows and ask again shortly.
  arm_delivery_timer(*self, kRetryAfterFailureMs);
  return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  self->destroyed = true;
  stop_delivery(*self);
  self->open = false;
  self->window = nullptr;
  self->view = nullptr;
  if (auto app = self->app().lock())
    app->request_exit(0);
}

// The native window's own background: the display server fills the window with
// it at map time and on every resize, before the toolkit draws anything, so the
// window shows the colour from its first frame while the engine still starts.
void set_native_background(GtkWidget* win, const Rgba& colour) {
  gtk_widget_realize(win);
  const GdkRGBA rgba = gdk_colour(colour);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(win), &rgba);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

} // namespace

void GtkWebWindow::show_frame(const WindowConfig& config, const Icon& icon) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(win);
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.center)
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_deletable(w, config.closable);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_keep_below(w, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  gtk_window_set_accept_focus(w, config.focusable);
  gtk_window_set_focus_on_map(w, config.focus);
  if (config.visible_on_all_workspaces)
    gtk_window_stick(w);
  if (config.maximized)
    gtk_window_maximize(w);
  if (config.fullscreen)
    gtk_window_fullscreen(w);

  if (config.theme != Theme::System)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 config.theme == Theme::Dark ? TRUE : FALSE, nullptr);

  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + css_colour(config.background) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(w, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), this);
  window = win;
  if (config.visible) {
    set_native_background(win, config.background);
    gtk_widget_show(win);
    // Sent now rather than at the loop's next turn: the engine's start-up comes
    // first on this thread. Not awaited: the server maps it meanwhile.
    gdk_display_flush(gtk_widget_get_display(win));
  }
}

void GtkWebWindow::attach_view(const WindowConfig& config, WebKitWebContext* context,
                               const std::vector<Plugin>& plugins) {
  if (!window)
    return;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_enable_javascript(settings, config.scripts);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  dev_tools = config.devtools;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  install_page_channel(*this, content, plugins);
  g_object_unref(content);

  GdkRGBA bg = gdk_colour(config.background);
  webkit_web_view_set_background_color(view, &bg);

  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "print", G_CALLBACK(on_print), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  open = true;
  const std::string start = resolve_url(config.url);
  start_origin = origin_of(start);
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show(GTK_WIDGET(view));
}

void GtkWebWindow::destroy() {
  if (window)
    gtk_widget_destroy(window);
}

Result<void> GtkWebWindow::navigate(const std::string& url) {
  if (!open)
    return Error{"the window " + label_ + " is closed"};
  std::weak_ptr<GtkWebWindow> weak = weak_from_this();
  post_to_ui([weak, url = resolve_url(url)] {
    if (auto self = weak.lock(); self && self->view) {
      stop_delivery(*self);
      self->delivery.uri = url;
      load_delivery(*self);
    }
  });
  return {};
}

Result<void> GtkWebWindow::eval(const std::string& script) {
  if (!open)
    return Error{"the window " + label_ + " is closed"};
  std::weak_ptr<GtkWebWindow> weak = weak_from_this();
  post_to_ui([weak, script] {
    if (auto self = weak.lock(); self && self->view)
      webkit_web_view_evaluate_javascript(self->view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  });
  return {};
}

} // namespace mx::shell::gtk
