// The engine's side of the hand-over watch: a navigate reaches its page while
// the start page is still loading, and a lost load of it is asked for again.
// The watch's decisions themselves are tested with a fake clock
// (tests/unit/common/page_watch_test.cpp).
#include "harness.h"
#include "tests/support/linux/http_fixture.h"

#include <map>
#include <string>

namespace mx::test {
namespace {

using Fault = HttpFixture::Fault;

std::string url_of(const HttpFixture& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

bool shows(WebKitWebView* view, const std::string& uri, const std::string& title) {
  const char* now = webkit_web_view_get_uri(view);
  return now && uri == now && js(view, "document.title") == "\"" + title + "\"";
}

int asked_for(const HttpFixture& server, const std::string& path) {
  int n = 0;
  for (const auto& r : server.requests())
    n += r == path;
  return n;
}

TEST(Handover, ReachesThePageWhileTheStartPageIsMidLoad) {
  HttpFixture server(std::map<std::string, std::string>{
      {"/", "<!doctype html><title>backend</title><p>backend</p>"}});
  ASSERT_NE(server.port(), 0);
  const std::string backend = url_of(server, "/");
  Options options;
  // Asked for before the loop has turned once: the start page has not committed.
  options.on_ready = [&](Window window) { ASSERT_TRUE(window->navigate(backend).ok()); };
  run_app(std::move(options), [&](Window, WebKitWebView* view) {
    EXPECT_TRUE(spin_until([&] { return shows(view, backend, "backend"); }))
        << webkit_web_view_get_uri(view);
  });
}

// The backend's page at "/", whose first `failures` requests fail.
struct FailingPage {
  explicit FailingPage(int failures) { server.fail_next("/", Fault::Close, failures); }
  HttpFixture server{
      std::map<std::string, std::string>{{"/", "<!doctype html><title>backend</title>"}}};
  const std::string url = url_of(server, "/");
};

// The hand-over once the start page shows.
void hand_over(Window window, WebKitWebView* view, const std::string& url) {
  ASSERT_TRUE(wait_for_page(view, kStartUri));
  ASSERT_TRUE(window->navigate(url).ok());
}

// The start page is back, and says that the backend's page could not be shown.
void expect_page_lost(WebKitWebView* view) {
  EXPECT_TRUE(
      spin_until([&] { return status_text(view).rfind("\"无法显示后台页面：", 0) == 0; }, 60s))
      << status_text(view);
  EXPECT_STREQ(webkit_web_view_get_uri(view), kStartUri);
}

// A load that fails is asked for again; the first that commits ends the asking.
TEST(Handover, AsksAgainWhenALoadFails) {
  FailingPage page(2);
  ASSERT_NE(page.server.port(), 0);
  run_app({}, [&](Window window, WebKitWebView* view) {
    ASSERT_NO_FATAL_FAILURE(hand_over(window, view, page.url));
    EXPECT_TRUE(spin_until([&] { return shows(view, page.url, "backend"); }))
        << webkit_web_view_get_uri(view);
    EXPECT_EQ(asked_for(page.server, "/"), 3);
  });
}

// A page that always fails is asked for a bounded number of times; then the
// start page comes back and says why, never a blank window.
TEST(Handover, GivesUpOnAPageThatAlwaysFailsAndSaysWhy) {
  FailingPage page(1000);
  ASSERT_NE(page.server.port(), 0);
  run_app({}, [&](Window window, WebKitWebView* view) {
    ASSERT_NO_FATAL_FAILURE(hand_over(window, view, page.url));
    expect_page_lost(view);
    EXPECT_EQ(asked_for(page.server, "/"), 5);
  });
}

// Asked for just before the start page commits: the view then names the
// backend's page while the start page still commits and finishes, and that
// commit is no arrival of the backend's. The page that always fails still ends
// on the start page with the reason.
TEST(Handover, GivesUpWhenAskedForJustBeforeTheStartPageCommits) {
  FailingPage page(1000);
  ASSERT_NE(page.server.port(), 0);
  struct Asked {
    Window window;
    std::string url;
  } asked{nullptr, page.url};
  Options options;
  options.on_ready = [&](Window window) {
    asked.window = window;
    // The start page's answer is in; its commit comes next.
    g_signal_connect(shell::gtk::main_webview(), "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision*,
                                    WebKitPolicyDecisionType type, gpointer data) {
                       auto* a = static_cast<Asked*>(data);
                       if (a->window && type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                         EXPECT_TRUE(a->window->navigate(a->url).ok());
                         a->window = nullptr;
                       }
                       return FALSE;
                     }),
                     &asked);
  };
  run_app(std::move(options), [&](Window, WebKitWebView* view) { expect_page_lost(view); });
}

} // namespace
} // namespace mx::test
