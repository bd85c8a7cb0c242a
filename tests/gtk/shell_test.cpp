// The GTK shell with the launcher's own context: the start page, the window's
// look and settings, calls from other threads and the run's life cycle.
#include "harness.h"

#include "backend/report.h"
#include "platform/json.h"
#include "tests/support/err_capture.h"

#include <csignal>
#include <cstdio>
#include <thread>

namespace mx::test {
namespace {

constexpr char kStartUri[] = "marlowix://localhost/index.html";

std::string status_text(WebKitWebView* view) {
  return js(view, "document.getElementById('status').textContent");
}

TEST(StartPage, ShowsTheStartingStatusInChinese) {
  run_app({}, [](shell::App&, WebKitWebView* view) {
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

// setStatus shows text as text; the launcher passes it as a JSON string literal.
TEST(StartPage, SetStatusShowsTextLiterally) {
  const char* texts[] = {"<b>&\"\\", "<img src=x onerror=\"document.title='hit'\">",
                         "line one\nline two\t'quoted'", "后台启动失败：exit code: 1"};
  run_app({}, [&](shell::App& app, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    auto window = app.get_window("main");
    ASSERT_TRUE(window);
    for (const char* text : texts) {
      SCOPED_TRACE(text);
      ASSERT_TRUE(window->eval("window.setStatus(" + json_string_literal(text) + ")").ok());
      const std::string want = json_string_literal(text);
      EXPECT_TRUE(spin_until([&] { return status_text(view) == want; })) << status_text(view);
      EXPECT_EQ(js(view, "document.getElementById('status').childElementCount"), "0");
      EXPECT_EQ(js(view, "document.title"), "\"Marlowix\"");
    }
  });
}

// A failure text with an OS message in a legacy encoding reaches the page as
// valid text, each broken sequence shown as U+FFFD; standard error keeps the bytes.
TEST(StartPage, AFailureTextInAnotherEncodingIsShownWithReplacements) {
  const std::string failure = "无法启动后台：\xC9"
                              "chec \xFF(os error 2)";
  ErrCapture err;
  run_app({}, [&](shell::App& app, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    auto window = app.get_window("main");
    ASSERT_TRUE(window);
    backend::report_failure(*window, failure, err.get());
    const std::string want = "\"无法启动后台：\xEF\xBF\xBD"
                             "chec \xEF\xBF\xBD(os error 2)\"";
    EXPECT_TRUE(spin_until([&] { return status_text(view) == want; })) << status_text(view);
  });
  EXPECT_EQ(err.text(), "后台启动失败：" + failure + "\n");
}

TEST(MainWindow, LooksAsConfigured) {
  run_app({}, [](shell::App& app, WebKitWebView* view) {
    GtkWindow* window = shell::gtk::native_window(app, "main");
    ASSERT_TRUE(window);
    EXPECT_STREQ(gtk_window_get_title(window), "Marlowix");
    int w = 0, h = 0;
    gtk_window_get_default_size(window, &w, &h);
    EXPECT_EQ(w, 1080);
    EXPECT_EQ(h, 800);
    EXPECT_TRUE(gtk_window_get_resizable(window));
    EXPECT_TRUE(gtk_window_get_decorated(window));
    EXPECT_TRUE(gtk_window_get_deletable(window));

    GdkPixbuf* icon = gtk_window_get_icon(window);
    ASSERT_TRUE(icon);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));

    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_TRUE(dark);

    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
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
// thing: setup runs before the event loop has drawn anything at all.
TEST(MainWindow, ShowsItsColourBeforeTheLoopHasDrawn) {
  // In the screen's corner, clear of the centred windows of tests running beside
  // it on the same display: the colour is read from the screen.
  Options options;
  options.context.window.center = false;
  auto record = run_app(std::move(options), [](shell::App&, WebKitWebView*) {});
  EXPECT_TRUE(record.window_visible_at_setup);
  EXPECT_EQ(record.colour_at_setup, "363636");
}

// What pages must not get: a second window, a print dialog, local files.
TEST(MainWindow, PagesOpenNoWindowNoDialogNoFile) {
  run_app({}, [](shell::App&, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    GList* before = gtk_window_list_toplevels();
    const guint toplevels = g_list_length(before);
    g_list_free(before);

    EXPECT_EQ(js(view, "window.open('marlowix://localhost/index.html') === null"), "true");
    EXPECT_EQ(js(view, "window.print(); 'printed'"), "\"printed\"");
    js(view, "location.href = 'file:///etc/hostname'");
    // A file dropped on the view becomes a load of its file: address like this one.
    webkit_web_view_load_uri(view, "file:///etc/hostname");
    // Give any dialog, window or navigation time to appear.
    spin_until([] { return false; }, 1500ms);

    GList* after = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(after), toplevels);
    g_list_free(after);
    EXPECT_STREQ(webkit_web_view_get_uri(view), kStartUri);
    EXPECT_EQ(status_text(view), "\"程序正在启动\"");
  });
}

TEST(MainWindow, SetupSwitchesOffTheWebViewFeatures) {
  run_app({}, [](shell::App& app, WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    bool ran = false;
    ASSERT_TRUE(app.with_webview("main",
                                 [&](shell::WebViewSettings& s) {
                                   ran = true;
                                   EXPECT_TRUE(s.set_dev_tools_enabled(true).ok());
                                 })
                    .ok());
    ASSERT_TRUE(ran);
    EXPECT_TRUE(webkit_settings_get_enable_developer_extras(settings));
    ASSERT_TRUE(app.with_webview("main", app::configure_main_webview).ok());
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));
    EXPECT_FALSE(app.with_webview("other", [](shell::WebViewSettings&) {}).ok());
  });
}

// Another thread asks; the UI thread does it later; the asker never waits.
TEST(MainWindow, NavigateAndEvalFromAnotherThread) {
  run_app({}, [](shell::App& app, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    auto window = app.get_window("main");
    ASSERT_TRUE(window);
    bool eval_ok = false, navigate_ok = false;
    std::thread worker([&] { eval_ok = window->eval("window.setStatus('from a worker')").ok(); });
    worker.join();
    EXPECT_TRUE(eval_ok);
    EXPECT_TRUE(spin_until([&] { return status_text(view) == "\"from a worker\""; }));

    std::thread navigator(
        [&] { navigate_ok = window->navigate(std::string(kStartUri) + "?again").ok(); });
    navigator.join();
    EXPECT_TRUE(navigate_ok);
    EXPECT_TRUE(wait_for_page(view, std::string(kStartUri) + "?again"));
    EXPECT_EQ(status_text(view), "\"程序正在启动\"");

    // An unknown asset is an error page, not some other asset.
    std::thread stray([&] { (void)window->navigate("missing.html"); });
    stray.join();
    EXPECT_TRUE(spin_until([&] {
      const char* uri = webkit_web_view_get_uri(view);
      return uri && std::string(uri) == "marlowix://localhost/missing.html" &&
             !webkit_web_view_is_loading(view);
    }));
    EXPECT_NE(js(view, "document.getElementById('status') === null"), "false");
  });
}

enum class Ending { CloseLikeAWindowManager, ExitFromAnotherThread, Sigterm, Sighup };

struct EndingCase {
  Ending ending;
  int code;
};

void PrintTo(const EndingCase& c, std::ostream* os) {
  *os << "code " << c.code;
}

class RunEnds : public ::testing::TestWithParam<EndingCase> {};

TEST_P(RunEnds, WithTheExitEventAndTheLoopsCode) {
  const auto c = GetParam();
  Options options;
  options.body_ends_run = true;
  auto record = run_app(std::move(options), [&](shell::App& app, WebKitWebView*) {
    switch (c.ending) {
    case Ending::CloseLikeAWindowManager: {
      // gtk_window_close sends the same delete event a window manager does.
      gtk_window_close(shell::gtk::native_window(app, "main"));
      break;
    }
    case Ending::ExitFromAnotherThread: {
      std::thread([app, code = c.code] { app.exit(code); }).join();
      break;
    }
    case Ending::Sigterm:
      raise(SIGTERM);
      break;
    case Ending::Sighup:
      raise(SIGHUP);
      break;
    }
  });
  EXPECT_EQ(record.exit_code, c.code);
  EXPECT_EQ(record.setup_calls, 1);
  EXPECT_TRUE(record.window_existed_at_setup);
  EXPECT_TRUE(record.window_visible_at_setup);
  ASSERT_FALSE(record.events.empty());
  EXPECT_EQ(record.events.front(), shell::RunEvent::Ready);
  EXPECT_EQ(record.events.back(), shell::RunEvent::Exit);
  EXPECT_EQ(std::count(record.events.begin(), record.events.end(), shell::RunEvent::Exit), 1);
  EXPECT_EQ(std::count(record.events.begin(), record.events.end(), shell::RunEvent::ExitRequested),
            1);
}

// Termination signals that arrive while the exit event is still stopping the
// backend are absorbed: the default action would end the process first.
TEST(ExitEvent, TerminationSignalsDuringItAreAbsorbed) {
  Options options;
  options.body_ends_run = true;
  int exit_events = 0;
  options.on_event = [&](shell::RunEvent event) {
    if (event != shell::RunEvent::Exit)
      return;
    ++exit_events;
    raise(SIGTERM);
    raise(SIGINT);
    raise(SIGHUP);
  };
  auto record = run_app(std::move(options), [](shell::App&, WebKitWebView*) { raise(SIGTERM); });
  EXPECT_EQ(exit_events, 1);
  EXPECT_EQ(record.exit_code, 0);
  EXPECT_EQ(record.events.back(), shell::RunEvent::Exit);
}

std::string ending_name(const ::testing::TestParamInfo<EndingCase>& info) {
  static const char* const names[] = {"WindowManagerClose", "ExitFromThread", "Sigterm", "Sighup"};
  return names[static_cast<int>(info.param.ending)];
}

INSTANTIATE_TEST_SUITE_P(Endings, RunEnds,
                         ::testing::Values(EndingCase{Ending::CloseLikeAWindowManager, 0},
                                           EndingCase{Ending::ExitFromAnotherThread, 3},
                                           EndingCase{Ending::Sigterm, 0},
                                           EndingCase{Ending::Sighup, 0}),
                         ending_name);

} // namespace
} // namespace mx::test
