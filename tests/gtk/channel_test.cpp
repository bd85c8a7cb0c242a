// The page-to-host channel: window.marlowix.invoke in the top page of the main
// window, the policy before every handler, and nothing for subframes.
#include "harness.h"
#include "http_fixture.h"

#include <mutex>
#include <thread>

namespace mx::test {
namespace {

constexpr char kStartUri[] = "marlowix://localhost/index.html";
using Pages = std::map<std::string, std::string>;

// Allows everything but "forbidden", and remembers who asked.
class RecordingPolicy : public shell::AccessPolicy {
public:
  bool allows(std::string_view command, const shell::Caller& caller) const override {
    std::lock_guard lock(mutex_);
    asked.push_back({std::string(command), caller});
    return command != "forbidden";
  }
  struct Ask {
    std::string command;
    shell::Caller caller;
  };
  mutable std::vector<Ask> asked;

private:
  mutable std::mutex mutex_;
};

struct HandlerLog {
  std::mutex mutex;
  std::vector<shell::Invoke> calls;
  std::size_t size() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

shell::CommandHandler recording_handler(std::shared_ptr<HandlerLog> log) {
  return [log](shell::Invoke& call) {
    {
      std::lock_guard lock(log->mutex);
      log->calls.push_back(call);
      log->calls.back().responder = {}; // the log must not keep the call open
    }
    if (call.command == "echo") {
      call.responder.resolve(call.payload_json);
      return true;
    }
    if (call.command == "fail") {
      call.responder.reject("boom \"quoted\" 失败");
      return true;
    }
    if (call.command == "later") {
      std::thread([responder = call.responder, payload = call.payload_json] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        responder.resolve(payload);
      }).detach();
      return true;
    }
    if (call.command == "drop") {
      call.responder = {};
      return true;
    }
    return false;
  };
}

shell::Plugin probe_plugin() {
  shell::Plugin plugin;
  plugin.name = "probe";
  plugin.page_script = "window.probeSaw = location.href;";
  plugin.handler = [](shell::Invoke& call) {
    if (call.command != "probe.ping")
      return false;
    call.responder.resolve("\"pong\"");
    return true;
  };
  return plugin;
}

struct Fixture {
  std::shared_ptr<RecordingPolicy> policy = std::make_shared<RecordingPolicy>();
  std::shared_ptr<HandlerLog> log = std::make_shared<HandlerLog>();
  Options options() {
    Options o;
    o.context.policy = policy;
    o.handler = recording_handler(log);
    o.plugins.push_back(probe_plugin());
    return o;
  }
};

// The call as a page makes it, with the outcome as JSON.
std::string call(WebKitWebView* view, const std::string& invocation) {
  return js_async(view, "try { return { value: await " + invocation +
                            " }; } catch (e) { return { rejected: e instanceof Error ? "
                            "e.message : String(e) }; }");
}

struct CallCase {
  const char* invocation;
  const char* outcome;
};

TEST(PageChannel, AnswersFromTheStartPage) {
  Fixture f;
  const CallCase cases[] = {
      {"marlowix.invoke('echo', {a: [1, 'x', null]})", R"({"value":{"a":[1,"x",null]}})"},
      {"marlowix.invoke('echo')", R"({"value":null})"},
      {"marlowix.invoke('later', 'from a worker')", R"({"value":"from a worker"})"},
      {"marlowix.invoke('fail')", R"({"rejected":"boom \"quoted\" 失败"})"},
      {"marlowix.invoke('drop')", R"({"rejected":"the call was dropped"})"},
      {"marlowix.invoke('nobody', 1)", R"({"rejected":"Command nobody not found"})"},
      {"marlowix.invoke('forbidden')", R"({"rejected":"Command forbidden not allowed by ACL"})"},
      {"marlowix.invoke('probe.ping')", R"({"value":"pong"})"},
      {"Promise.resolve(window.probeSaw)", R"({"value":"marlowix://localhost/index.html"})"},
  };
  run_app(f.options(), [&](shell::App&, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.invocation);
      EXPECT_EQ(call(view, c.invocation), c.outcome);
    }
  });
  // The forbidden call never reached a handler; the others did, attributed to
  // the local start page of the main window.
  ASSERT_FALSE(f.policy->asked.empty());
  for (const auto& ask : f.policy->asked) {
    EXPECT_EQ(ask.caller.window_label, "main");
    EXPECT_EQ(ask.caller.url, kStartUri);
    EXPECT_TRUE(ask.caller.local);
  }
  for (const auto& c : f.log->calls)
    EXPECT_NE(c.command, "forbidden");
  EXPECT_EQ(f.log->size(), 6u); // echo, echo, later, fail, drop, nobody
}

TEST(PageChannel, WithoutAPolicyEveryCallIsRefused) {
  Fixture f;
  auto options = f.options();
  options.context.policy = nullptr;
  run_app(std::move(options), [&](shell::App&, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    EXPECT_EQ(call(view, "marlowix.invoke('echo', 1)"),
              R"({"rejected":"Command echo not allowed by ACL"})");
    EXPECT_EQ(call(view, "marlowix.invoke('probe.ping')"),
              R"({"rejected":"Command probe.ping not allowed by ACL"})");
  });
  EXPECT_EQ(f.log->size(), 0u);
}

// A rewritten path is what the engine reports too; the origin stays the page's.
TEST(PageChannel, PushStateChangesThePathNotTheOrigin) {
  Fixture f;
  HttpFixture server(Pages{{"/", "<!doctype html><title>backend</title><p>backend</p>"}});
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  std::string local_uri;
  run_app(f.options(), [&](shell::App& app, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    // Our scheme may refuse the rewrite; either way the call stays the local page's.
    js(view, "history.pushState({}, '', '/elsewhere/page?q=1')");
    local_uri = webkit_web_view_get_uri(view);
    EXPECT_EQ(call(view, "marlowix.invoke('echo', 1)"), R"({"value":1})");

    ASSERT_TRUE(app.get_window("main")->navigate(base + "/").ok());
    ASSERT_TRUE(wait_for_page(view, base + "/"));
    js(view, "history.pushState({}, '', '/deeper/path?x=2')");
    EXPECT_EQ(call(view, "marlowix.invoke('echo', 2)"), R"({"value":2})");
  });
  ASSERT_EQ(f.policy->asked.size(), 2u);
  EXPECT_EQ(f.policy->asked[0].caller.url, local_uri);
  EXPECT_EQ(local_uri.rfind("marlowix://localhost/", 0), 0u);
  EXPECT_TRUE(f.policy->asked[0].caller.local);
  EXPECT_EQ(f.policy->asked[1].caller.url, base + "/deeper/path?x=2");
  EXPECT_FALSE(f.policy->asked[1].caller.local);
}

// A cross-origin frame inside the backend's page tries every route it has; the
// host runs nothing for it. The top page itself still gets through.
TEST(PageChannel, ACrossOriginSubframeReachesNothing) {
  Fixture f;
  HttpFixture frame_server(Pages{{"/frame", R"HTML(<!doctype html><script>
const seen = [];
async function attempt(name, fn) {
  try { await fn(); seen.push(name + ':ran'); } catch (e) { seen.push(name + ':' + e.name); }
}
(async () => {
  await attempt('top-api', () => top.marlowix.invoke('echo', 'frame'));
  await attempt('own-api', () => window.marlowix.invoke('echo', 'frame'));
  await attempt('handler', () => window.webkit.messageHandlers.marlowix.postMessage(
      { cmd: 'echo', args: '"frame"', origin: 'http://127.0.0.1', href: '' }));
  await attempt('top-event', () => top.document.dispatchEvent(new CustomEvent('marlowix:invoke',
      { detail: JSON.stringify({ id: 1, cmd: 'echo', args: 'frame' }) })));
  top.postMessage(JSON.stringify({ id: 2, cmd: 'echo', args: 'frame' }), '*');
  top.postMessage({ cmd: 'echo', args: '"frame"' }, '*');
  seen.push('posted');
  await fetch('/report?' + encodeURIComponent(seen.join(',')));
})();
</script>)HTML"}});
  const std::string frame_url =
      "http://localhost:" + std::to_string(frame_server.port()) + "/frame";
  HttpFixture top_server(
      {{"/", "<!doctype html><title>top</title><iframe src=\"" + frame_url + "\"></iframe>"}});
  const std::string top_url = "http://127.0.0.1:" + std::to_string(top_server.port()) + "/";
  run_app(f.options(), [&](shell::App& app, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    ASSERT_TRUE(app.get_window("main")->navigate(top_url).ok());
    ASSERT_TRUE(wait_for_page(view, top_url));
    ASSERT_TRUE(spin_until([&] { return frame_server.requested("/report"); }));
    spin_until([] { return false; }, 1000ms); // let any stray message land
    EXPECT_EQ(f.log->size(), 0u);
    EXPECT_TRUE(f.policy->asked.empty());
    EXPECT_EQ(call(view, "marlowix.invoke('echo', 'top')"), R"({"value":"top"})");
  });
  std::string report;
  for (const auto& r : frame_server.requests())
    if (r.rfind("/report", 0) == 0)
      report = r;
  EXPECT_EQ(report.find("%3Aran"), std::string::npos) << report;
  ASSERT_EQ(f.log->size(), 1u);
  EXPECT_EQ(f.log->calls[0].payload_json, "\"top\"");
  EXPECT_EQ(f.log->calls[0].caller.url, top_url);
}

// Our scheme is local: an http page cannot navigate to it or fetch it.
TEST(PageChannel, HttpPagesCannotReachTheEmbeddedContent) {
  Fixture f;
  HttpFixture server(Pages{{"/", "<!doctype html><title>backend</title>"}});
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  run_app(f.options(), [&](shell::App& app, WebKitWebView* view) {
    ASSERT_TRUE(app.get_window("main")->navigate(base).ok());
    ASSERT_TRUE(wait_for_page(view, base));
    EXPECT_EQ(js_async(view,
                       "try { await fetch('marlowix://localhost/index.html'); return 'fetched'; "
                       "} catch (e) { return 'refused'; }"),
              "\"refused\"");
    js(view, "location.href = 'marlowix://localhost/index.html'");
    spin_until([] { return false; }, 1500ms);
    EXPECT_EQ(webkit_web_view_get_uri(view), base);
    EXPECT_EQ(js(view, "document.title"), "\"backend\"");
  });
}

} // namespace
} // namespace mx::test
