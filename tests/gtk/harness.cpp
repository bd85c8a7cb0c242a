/*
 * Runs the shell inside the test process and lets a test body drive the web view from the shell's
 * own main loop. run_app installs the hooks: the ready hook records what the window shows, runs
 * the test's own hook and queues the body as an idle task, and the exit hook completes the record.
 * Because the body occupies the UI thread, its waits go through spin_until, which turns the
 * default main context itself. The script helpers start an asynchronous call and spin until its
 * callback has filled in a Pending.
 */
#include "harness.h"

#include "platform/url.h"
#include "tests/support/files.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace mx::test {

// The condition is tested before the clock, so it runs at least once even with a zero limit. It
// may itself spin, as wait_for_page does through js, and such an inner wait can overrun the outer
// limit.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    // Block briefly so a quiet loop does not burn a core on a loaded machine.
    if (!g_main_context_iteration(nullptr, FALSE))
      g_usleep(2000);
  }
  return true;
}

// A script's answer as JSON text, or "error: ..." / "undefined".
struct Pending {
  bool done = false;
  std::string result;
  // Takes over both arguments: the error is freed and the value's reference dropped here, so
  // callers must not touch them afterwards.
  void settle(JSCValue* value, GError* error) {
    if (!value) {
      result = std::string("error: ") + (error ? error->message : "?");
      if (error)
        g_error_free(error);
    } else {
      // JSON has no undefined, so that case becomes a bare word, while a string keeps its quotes:
      // the title backend arrives as "backend", quotes included.
      char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
      result = json ? json : "undefined";
      g_free(json);
      g_object_unref(value);
    }
    done = true;
  }
};

std::string js(WebKitWebView* view, const std::string& script) {
  Pending pending;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
        p->settle(value, error);
      },
      &pending);
  if (!spin_until([&] { return pending.done; }))
    return "error: no answer";
  return pending.result;
}

// The text is a function body, not an expression, so without a return statement the answer is
// undefined.
std::string js_async(WebKitWebView* view, const std::string& body) {
  Pending pending;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        p->settle(value, error);
      },
      &pending);
  if (!spin_until([&] { return pending.done; }))
    return "error: no answer";
  return pending.result;
}

bool wait_for_page(WebKitWebView* view, const std::string& uri, std::chrono::milliseconds limit) {
  return spin_until(
      [&] {
        const char* now = webkit_web_view_get_uri(view);
        // The cheap checks come first, so no script is sent while the view is at another address
        // or still loading.
        return now && uri == now && !webkit_web_view_is_loading(view) &&
               js(view, "document.readyState") == "\"complete\"";
      },
      limit);
}

void use_private_data_dirs() {
  // Being static, the folder is made on the first call and shared by later runs in the same
  // process.
  static const TempDir base;
  g_setenv("XDG_DATA_HOME", (base / "data").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (base / "cache").c_str(), TRUE);
  g_setenv("XDG_STATE_HOME", (base / "state").c_str(), TRUE);
}

namespace {

// What the display server holds at one pixel of `window`, as "rrggbb".
std::string colour_on_display(GdkWindow* window, int x, int y) {
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(window, x, y, 1, 1);
  if (!pixel)
    return {};
  const guchar* p = gdk_pixbuf_read_pixels(pixel);
  // Six hex digits and the terminator fit in eight bytes; red 255, green 128, blue 0 gives
  // "ff8000".
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x", p[0], p[1], p[2]);
  g_object_unref(pixel);
  return hex;
}

// The window as the body sees it: a navigate to an http address first tells
// the window that origin, as the supervisor does at the hand-over.
class TellingWindow final : public shell::WebWindow {
public:
  TellingWindow(Window window, std::shared_ptr<shell::BackendOrigin> backend)
      : window_(std::move(window)), backend_(std::move(backend)) {}
  const std::string& label() const override { return window_->label(); }
  Result<void> navigate(const std::string& url) override {
    // The origin is told before the navigation is passed on, and its result does not hold the
    // navigation back. The start page's own scheme matches neither prefix, so going there teaches
    // nothing.
    if (url.starts_with("http://") || url.starts_with("https://"))
      (void)backend_->learn(platform::origin_of(url));
    return window_->navigate(url);
  }
  Result<void> show_status(const std::string& text) override { return window_->show_status(text); }
  Result<void> present(const std::string& token) override { return window_->present(token); }
  bool closed() const override { return window_->closed(); }

private:
  Window window_;
  std::shared_ptr<shell::BackendOrigin> backend_;
};

} // namespace

void close_window() {
  if (GtkWindow* window = shell::gtk::main_window())
    gtk_window_close(window);
}

RunRecord run_app(Options options, std::function<void(Window, WebKitWebView*)> body) {
  use_private_data_dirs();
  RunRecord record;
  guint watchdog = 0;
  const bool body_ends_run = options.body_ends_run;
  const bool corner = options.corner;
  shell::Hooks hooks;
  hooks.on_ready = [&](Window main) {
    const Window window = std::make_shared<TellingWindow>(main, options.backend);
    ++record.ready_calls;
    GtkWindow* native = shell::gtk::main_window();
    record.window_visible_at_ready = native && gtk_widget_get_visible(GTK_WIDGET(native));
    if (native && corner) {
      gtk_window_move(native, 0, 0);
      // Waits for the display server to handle the move, so the pixel below is read at the new
      // position.
      gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(native)));
    }
    if (native && gtk_widget_get_mapped(GTK_WIDGET(native)))
      record.colour_at_ready = colour_on_display(gtk_widget_get_window(GTK_WIDGET(native)), 10, 10);
    if (options.on_ready)
      options.on_ready(window);
    // On the heap because it outlives this hook; the window is captured by value for the same
    // reason, the rest by reference to run_app's locals.
    auto task = new std::function<void()>([&, window] {
      body(window, shell::gtk::main_webview());
      if (!body_ends_run) {
        close_window();
        return;
      }
      watchdog = g_timeout_add_seconds(
          60,
          [](gpointer) -> gboolean {
            ADD_FAILURE() << "the run did not end";
            close_window();
            return G_SOURCE_REMOVE;
          },
          nullptr);
    });
    // GLib does not re-enter a source whose callback is running, so the body can spin the context
    // without being started twice. The destroy notify frees the task even if it never ran.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  };
  hooks.on_exit = [&] {
    ++record.exit_hook_calls;
    record.window_gone_at_exit = shell::gtk::main_window() == nullptr;
    if (options.on_exit)
      options.on_exit();
  };
  record.exit_code = shell::run(options.shell, std::move(hooks));
  if (watchdog)
    g_source_remove(watchdog);
  return record;
}

} // namespace mx::test
