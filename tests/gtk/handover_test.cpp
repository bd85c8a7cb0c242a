// The main window reaches the page a navigate names, whatever the first page is
// doing at that moment and even when the first loads of that page are lost.
#include "harness.h"
#include "tests/support/linux/http_fixture.h"

#include <map>
#include <string>

namespace mx::test {
namespace {

using Fault = HttpFixture::Fault;

constexpr char kStartUri[] = "marlowix://localhost/index.html";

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

// The first page is still on its way when the navigate comes.
TEST(Handover, ReachesThePageWhileTheFirstPageIsMidLoad) {
  struct Case {
    const char* name;
    const char* start_path; // empty: the embedded start page
    const char* held_path;  // a request of the first page that never gets its answer
    bool navigate_after_commit;
  };
  const Case cases[] = {
      {"embedded start page, navigate at once", "", "", false},
      {"first page not answered yet", "/start", "/start", false},
      {"first page shown, a picture still loading", "/start-img", "/slow.png", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpFixture server(std::map<std::string, std::string>{
        {"/start", "<!doctype html><title>start</title>"},
        {"/start-img", "<!doctype html><title>start</title><img src=/slow.png>"},
        {"/", "<!doctype html><title>backend</title><p>backend</p>"}});
    ASSERT_NE(server.port(), 0);
    if (*c.held_path)
      server.fail_next(c.held_path, Fault::Hang);
    Options options;
    if (*c.start_path)
      options.context.window.url = url_of(server, c.start_path);
    const std::string start = *c.start_path ? url_of(server, c.start_path) : kStartUri;
    const std::string backend = url_of(server, "/");
    run_app(std::move(options), [&](shell::App& app, WebKitWebView* view) {
      if (c.navigate_after_commit) {
        ASSERT_TRUE(spin_until([&] { return shows(view, start, "start"); }));
        ASSERT_TRUE(webkit_web_view_is_loading(view)) << "the picture did not hold the load";
      } else if (*c.held_path) {
        ASSERT_TRUE(spin_until([&] { return server.requested(c.held_path); }));
      }
      ASSERT_TRUE(app.get_window("main")->navigate(backend).ok());
      EXPECT_TRUE(spin_until([&] { return shows(view, backend, "backend"); }))
          << webkit_web_view_get_uri(view);
    });
  }
}

// The backend's page is asked for again when a load of it fails or never
// answers, and the first load that commits ends the asking.
TEST(Handover, AsksAgainWhenTheBackendsPageIsLost) {
  struct Case {
    const char* name;
    Fault fault;
    int count;
  };
  const Case cases[] = {
      {"connection closed without an answer", Fault::Close, 1},
      {"closed twice in a row", Fault::Close, 2},
      {"never answered", Fault::Hang, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpFixture server(
        std::map<std::string, std::string>{{"/", "<!doctype html><title>backend</title>"}});
    ASSERT_NE(server.port(), 0);
    server.fail_next("/", c.fault, c.count);
    const std::string backend = url_of(server, "/");
    run_app({}, [&](shell::App& app, WebKitWebView* view) {
      ASSERT_TRUE(wait_for_page(view, kStartUri));
      ASSERT_TRUE(app.get_window("main")->navigate(backend).ok());
      EXPECT_TRUE(spin_until([&] { return shows(view, backend, "backend"); }, 60s))
          << webkit_web_view_get_uri(view);
      EXPECT_EQ(asked_for(server, "/"), c.count + 1);
    });
  }
}

// A backend page that always fails is asked for a bounded number of times, and
// then the engine's error page says why.
TEST(Handover, GivesUpOnAPageThatAlwaysFails) {
  HttpFixture server(std::map<std::string, std::string>{{"/", "<!doctype html><title>x</title>"}});
  ASSERT_NE(server.port(), 0);
  server.fail_next("/", Fault::Close, 1000);
  const std::string backend = url_of(server, "/");
  run_app({}, [&](shell::App& app, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    ASSERT_TRUE(app.get_window("main")->navigate(backend).ok());
    ASSERT_TRUE(spin_until([&] { return asked_for(server, "/") >= 5; }, 60s));
    // Give a loop that does not stop the time to ask once more.
    spin_until([] { return false; }, 4s);
    EXPECT_EQ(asked_for(server, "/"), 5);
    const char* now = webkit_web_view_get_uri(view);
    EXPECT_EQ(now ? std::string(now) : "", backend);
  });
}

} // namespace
} // namespace mx::test
