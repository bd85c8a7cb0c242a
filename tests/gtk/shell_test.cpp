// The GTK shell with the launcher's own options: the start page, the status it
// keeps, the window's look, requests from other threads and the run's life cycle.
#include "harness.h"

#include "backend/report.h"
#include "platform/json.h"
#include "tests/support/err_capture.h"

#include <csignal>
#include <cstdio>
#include <thread>

namespace mx::test {
namespace {

TEST(StartPage, ShowsTheStartingStatusInChinese) {
  run_app({}, [](Window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    EXPECT_EQ(js(view, "document.documentElement.lang"), "\"zh-CN\"");
    EXPECT_EQ(js(view, "document.characterSet"), "\"UTF-8\"");
    EXPECT_EQ(js(view, "document.title"), "\"Marlowix\"");
    EXPECT_EQ(js(view, "document.querySelector('main > h1').textContent"), "\"Marlowix\"");
    EXPECT_EQ(js(view, "document.querySelector('main > h1 + p#status') !== null"), "true");
    EXPECT_EQ(status_text(view), "\"程序正在启动\"");
    EXPECT_EQ(js(view, "getComputedStyle(document.body).backgroundColor"), "\"rgb(16, 16, 20)\"");
    EXPECT_EQ(js(view, "getComputedStyle(document.getElementById('status')).color"),
              "\"rgb(200, 200, 200)\"");
    EXPECT_EQ(js(view, "getComputedStyle(document.querySelector('h1')).marginBottom"), "\"12px\"");
  });
}

// A status is text, never markup, whatever it holds.
TEST(StartPage, StatusShowsTextLiterally) {
  const char* texts[] = {"<b>&\"\\", "<img src=x onerror=\"document.title='hit'\">",
                         "line one\nline two\t'quoted'", "后台启动失败：exit code: 1"};
  run_app({}, [&](Window window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    for (const char* text : texts) {
      SCOPED_TRACE(text);
      ASSERT_TRUE(window->show_status(text).ok());
      const std::string want = json_string_literal(text);
      EXPECT_TRUE(spin_until([&] { return status_text(view) == want; })) << status_text(view);
      EXPECT_EQ(js(view, "document.getElementById('status').childElementCount"), "0");
      EXPECT_EQ(js(view, "document.title"), "\"Marlowix\"");
      // A failure's reason and the log's path go on lines of their own.
      if (std::string(text).find('\n') != std::string::npos) {
        EXPECT_EQ(js(view, "document.getElementById('status').offsetHeight >= 48"), "true");
      }
    }
  });
}

// A start that fails within milliseconds reports before the start page has
// loaded: the window keeps the text and shows it once the page can, and again
// when the page is loaded anew.
TEST(StartPage, AStatusFromBeforeThePageLoadedIsShownWhenItHas) {
  Options options;
  options.on_ready = [](Window window) {
    ASSERT_TRUE(window->show_status("无法启动后台：program not found").ok());
  };
  run_app(std::move(options), [](Window, WebKitWebView* view) {
    const std::string want = "\"无法启动后台：program not found\"";
    EXPECT_TRUE(spin_until([&] { return status_text(view) == want; })) << status_text(view);
    webkit_web_view_reload(view);
    ASSERT_TRUE(spin_until([&] { return webkit_web_view_is_loading(view); }));
    EXPECT_TRUE(spin_until([&] {
      return !webkit_web_view_is_loading(view) && status_text(view) == want;
    })) << status_text(view);
  });
}

// A failure text with an OS message in a legacy encoding reaches the page as
// valid text, each broken sequence shown as U+FFFD; standard error keeps the bytes.
TEST(StartPage, AFailureTextInAnotherEncodingIsShownWithReplacements) {
  const std::string failure = "无法启动后台：\xC9"
                              "chec \xFF(os error 2)";
  ErrCapture err;
  run_app({}, [&](Window window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    backend::report_failure(app::backend_texts(), *window, failure, err.get());
    const std::string want = "\"无法启动后台：\xEF\xBF\xBD"
                             "chec \xEF\xBF\xBD(os error 2)\"";
    EXPECT_TRUE(spin_until([&] { return status_text(view) == want; })) << status_text(view);
  });
  EXPECT_EQ(err.text(), "后台启动失败：" + failure + "\n");
}

TEST(MainWindow, LooksAsConfigured) {
  run_app({}, [](Window window, WebKitWebView* view) {
    EXPECT_EQ(window->label(), "main");
    GtkWindow* native = shell::gtk::main_window();
    ASSERT_TRUE(native);
    EXPECT_STREQ(gtk_window_get_title(native), "Marlowix");
    int w = 0, h = 0;
    gtk_window_get_default_size(native, &w, &h);
    EXPECT_EQ(w, 1080);
    EXPECT_EQ(h, 800);
    EXPECT_TRUE(gtk_window_get_resizable(native));
    EXPECT_TRUE(gtk_window_get_decorated(native));
    EXPECT_TRUE(gtk_window_get_deletable(native));

    GdkPixbuf* icon = gtk_window_get_icon(native);
    ASSERT_TRUE(icon);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));

    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_TRUE(dark);

    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(native));
    GdkRGBA* css = nullptr;
    gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &css,
                          nullptr);
    ASSERT_TRUE(css);
    EXPECT_EQ(gdk_rgba_to_string(css), std::string("rgb(54,54,54)"));
    gdk_rgba_free(css);

    GdkRGBA behind{};
    webkit_web_view_get_background_color(view, &behind);
    EXPECT_EQ(gdk_rgba_to_string(&behind), std::string("rgb(54,54,54)"));

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));
    EXPECT_TRUE(webkit_settings_get_enable_javascript(settings));
    EXPECT_FALSE(webkit_web_view_is_ephemeral(view));
  });
}

// The window is on screen in its own colour before the engine has drawn a
// thing: the ready hook runs before the event loop has drawn anything at all.
TEST(MainWindow, ShowsItsColourBeforeTheLoopHasDrawn) {
  Options options;
  options.corner = true;
  auto record = run_app(std::move(options), [](Window, WebKitWebView*) {});
  EXPECT_TRUE(record.window_visible_at_ready);
  EXPECT_EQ(record.colour_at_ready, "363636");
}

// What pages must not get: a second window or local files.
TEST(MainWindow, PagesOpenNoWindowNoFile) {
  run_app({}, [](Window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    GList* before = gtk_window_list_toplevels();
    const guint toplevels = g_list_length(before);
    g_list_free(before);

    EXPECT_EQ(js(view, "window.open('marlowix://localhost/index.html') === null"), "true");
    js(view, "location.href = 'file:///etc/hostname'");
    // A file dropped on the view becomes a load of its file: address like this one.
    webkit_web_view_load_uri(view, "file:///etc/hostname");
    // Give any dialog, window or navigation time to appear.
    spin_until([] { return false; }, 1500ms);

    GList* after = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(after), toplevels);
    g_list_free(after);
    // The page itself never changed: asked in the page, not through the view's
    // address, which may keep a refused request's address on a loaded machine.
    EXPECT_EQ(js(view, "location.href"), "\"" + std::string(kStartUri) + "\"");
    EXPECT_EQ(status_text(view), "\"程序正在启动\"");
  });
}

// Another thread asks; the UI thread does it later; the asker never waits.
TEST(MainWindow, NavigateAndStatusFromAnotherThread) {
  run_app({}, [](Window window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    bool status_ok = false, navigate_ok = false;
    std::thread worker([&] { status_ok = window->show_status("from a worker").ok(); });
    worker.join();
    EXPECT_TRUE(status_ok);
    EXPECT_TRUE(spin_until([&] { return status_text(view) == "\"from a worker\""; }));

    std::thread navigator(
        [&] { navigate_ok = window->navigate(std::string(kStartUri) + "?again").ok(); });
    navigator.join();
    EXPECT_TRUE(navigate_ok);
    EXPECT_TRUE(wait_for_page(view, std::string(kStartUri) + "?again"));

    // An unknown asset is no other asset: once the loads run out the start page
    // comes back and says the page could not be shown.
    std::thread stray([&] { (void)window->navigate("missing.html"); });
    stray.join();
    EXPECT_TRUE(
        spin_until([&] { return status_text(view).rfind("\"无法显示后台页面：", 0) == 0; }, 60s))
        << status_text(view);
    EXPECT_STREQ(webkit_web_view_get_uri(view), kStartUri);
  });
}

enum class Ending { CloseLikeAWindowManager, Sigterm, Sigint, Sighup };

class RunEnds : public ::testing::TestWithParam<Ending> {};

// However the run ends: the ready hook ran once, the window is gone before the
// exit hook runs once, the loop's code is 0, and the window refuses requests.
TEST_P(RunEnds, WindowFirstThenTheExitHook) {
  Options options;
  options.body_ends_run = true;
  Window kept;
  auto record = run_app(std::move(options), [&](Window window, WebKitWebView*) {
    kept = window;
    switch (GetParam()) {
    case Ending::CloseLikeAWindowManager:
      close_window(); // gtk_window_close sends the same delete event a window manager does
      break;
    case Ending::Sigterm:
      raise(SIGTERM);
      break;
    case Ending::Sigint:
      raise(SIGINT);
      break;
    case Ending::Sighup:
      raise(SIGHUP);
      break;
    }
  });
  EXPECT_EQ(record.exit_code, 0);
  EXPECT_EQ(record.ready_calls, 1);
  EXPECT_TRUE(record.window_visible_at_ready);
  EXPECT_EQ(record.exit_hook_calls, 1);
  EXPECT_TRUE(record.window_gone_at_exit);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->closed());
  EXPECT_FALSE(kept->navigate(kStartUri).ok());
  EXPECT_FALSE(kept->show_status("late").ok());
}

std::string ending_name(const ::testing::TestParamInfo<Ending>& info) {
  static const char* const names[] = {"WindowManagerClose", "Sigterm", "Sigint", "Sighup"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Endings, RunEnds,
                         ::testing::Values(Ending::CloseLikeAWindowManager, Ending::Sigterm,
                                           Ending::Sigint, Ending::Sighup),
                         ending_name);

// Termination signals that arrive while the exit hook is still stopping the
// backend are absorbed: the default action would end the process first.
TEST(ExitHook, TerminationSignalsDuringItAreAbsorbed) {
  Options options;
  options.body_ends_run = true;
  options.on_exit = [] {
    raise(SIGTERM);
    raise(SIGINT);
    raise(SIGHUP);
  };
  auto record = run_app(std::move(options), [](Window, WebKitWebView*) { raise(SIGTERM); });
  EXPECT_EQ(record.exit_hook_calls, 1);
  EXPECT_EQ(record.exit_code, 0);
}

} // namespace
} // namespace mx::test
