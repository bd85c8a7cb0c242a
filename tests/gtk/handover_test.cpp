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

// A load that fails is asked for again; the first that commits ends the asking.
TEST(Handover, AsksAgainWhenALoadFails) {
  HttpFixture server(
      std::map<std::string, std::string>{{"/", "<!doctype html><title>backend</title>"}});
  ASSERT_NE(server.port(), 0);
  server.fail_next("/", Fault::Close, 2);
  const std::string backend = url_of(server, "/");
  run_app({}, [&](Window window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    ASSERT_TRUE(window->navigate(backend).ok());
    EXPECT_TRUE(spin_until([&] { return shows(view, backend, "backend"); }))
        << webkit_web_view_get_uri(view);
    EXPECT_EQ(asked_for(server, "/"), 3);
  });
}

} // namespace
} // namespace mx::test
