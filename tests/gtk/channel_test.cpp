// The page-to-host channel: window.marlowix.invoke in the top page of the main
// window, the policy before every handler, and nothing for subframes.
#include "harness.h"
#include "tests/support/linux/http_fixture.h"

#include "commands/commands_internal.h"
#include "platform/json.h"
#include "policy/policy.h"
#include "shell/gtk/gtk_internal.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

namespace mx::test {

// Which threads let go of the engine's reply objects.
struct ReplyReleases {
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  void add() {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::thread::id> seen() {
    std::lock_guard lock(mutex);
    return threads;
  }
};
ReplyReleases& reply_releases() {
  static ReplyReleases releases;
  return releases;
}

} // namespace mx::test

// Stands in for the engine's function in this test program, records the calling
// thread and passes the call on.
extern "C" void webkit_script_message_reply_unref(WebKitScriptMessageReply* reply) {
  using Fn = void (*)(WebKitScriptMessageReply*);
  static const auto engine = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, __func__));
  mx::test::reply_releases().add();
  engine(reply);
}

namespace mx::test {
namespace {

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
    if (call.command == "reject-nul") {
      call.responder.reject(std::string("before\0after", 12));
      return true;
    }
    if (call.command == "reject-bytes") {
      call.responder.reject("bad \xff\xfe end \xe6");
      return true;
    }
    if (call.command == "resolve-bytes") {
      call.responder.resolve("\"bad \xc0\xaf end\"");
      return true;
    }
    return false;
  };
}

struct Fixture {
  std::shared_ptr<RecordingPolicy> policy = std::make_shared<RecordingPolicy>();
  std::shared_ptr<HandlerLog> log = std::make_shared<HandlerLog>();
  Options options() {
    Options o;
    o.shell.policy = policy;
    o.shell.commands = recording_handler(log);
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
  };
  run_app(f.options(), [&](Window, WebKitWebView* view) {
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
  options.shell.policy = nullptr;
  run_app(std::move(options), [&](Window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    EXPECT_EQ(call(view, "marlowix.invoke('echo', 1)"),
              R"({"rejected":"Command echo not allowed by ACL"})");
    EXPECT_EQ(call(view, "marlowix.invoke('echo', 1)"),
              R"({"rejected":"Command echo not allowed by ACL"})");
  });
  EXPECT_EQ(f.log->size(), 0u);
}

// A rewritten path is what the engine reports too; the origin stays the page's.
TEST(PageChannel, PushStateChangesThePathNotTheOrigin) {
  Fixture f;
  HttpFixture server(Pages{{"/", "<!doctype html><title>backend</title><p>backend</p>"}});
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  std::string local_uri;
  run_app(f.options(), [&](Window window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    // Our scheme may refuse the rewrite; either way the call stays the local page's.
    js(view, "history.pushState({}, '', '/elsewhere/page?q=1')");
    local_uri = webkit_web_view_get_uri(view);
    EXPECT_EQ(call(view, "marlowix.invoke('echo', 1)"), R"({"value":1})");

    ASSERT_TRUE(window->navigate(base + "/").ok());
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
  run_app(f.options(), [&](Window window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    ASSERT_TRUE(window->navigate(top_url).ok());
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
  run_app(f.options(), [&](Window window, WebKitWebView* view) {
    ASSERT_TRUE(window->navigate(base).ok());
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

// Names, refusals and answers cross whole: a NUL is part of the name, an
// unpaired surrogate makes no name the host knows, and what the host answers
// reaches the page as sent, invalid UTF-8 replaced.
TEST(PageChannel, NamesAndAnswersCrossWhole) {
  Fixture f;
  const CallCase cases[] = {
      {R"(marlowix.invoke('echo\u0000', 1))", R"({"rejected":"Command echo\u0000 not found"})"},
      {R"(marlowix.invoke('echo\u0000evil', 1))",
       R"({"rejected":"Command echo\u0000evil not found"})"},
      {R"(marlowix.invoke('forbidden\u0000'))",
       R"({"rejected":"Command forbidden\u0000 not found"})"},
      {R"(marlowix.invoke('echo\ud800', 1))", R"({"rejected":"Command echo� not allowed by ACL"})"},
      {R"(marlowix.invoke('\udc00echo', 1))", R"({"rejected":"Command �echo not allowed by ACL"})"},
      {R"(marlowix.invoke('echo\ud800\udc00', 1))", R"({"rejected":"Command echo𐀀 not found"})"},
      {R"(marlowix.invoke('echo', 'a\u0000b\ud800'))", R"({"value":"a\u0000b\ud800"})"},
      {"marlowix.invoke('reject-nul')", R"({"rejected":"before\u0000after"})"},
      {"marlowix.invoke('reject-bytes')", R"({"rejected":"bad �� end �"})"},
      {"marlowix.invoke('resolve-bytes')", R"({"value":"bad �� end"})"},
  };
  run_app(f.options(), [&](Window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.invocation);
      EXPECT_EQ(call(view, c.invocation), c.outcome);
    }
  });
  // The policy was asked about the names as sent, and never about one that is
  // not well-formed.
  std::vector<std::string> asked;
  for (const auto& ask : f.policy->asked)
    asked.push_back(ask.command);
  const std::vector<std::string> want = {std::string("echo\0", 5),
                                         std::string("echo\0evil", 9),
                                         std::string("forbidden\0", 10),
                                         "echo\xF0\x90\x80\x80",
                                         "echo",
                                         "reject-nul",
                                         "reject-bytes",
                                         "resolve-bytes"};
  EXPECT_EQ(asked, want);
  ASSERT_GE(f.log->size(), 4u);
  EXPECT_EQ(f.log->calls[0].command, std::string("echo\0", 5));
}

// A page that dispatches the call event itself, malformed, still gets an answer;
// nothing reaches the host.
TEST(PageChannel, MalformedCallEventsAreAnswered) {
  Fixture f;
  const std::string not_json = "marlowix:invoke: the detail is not JSON text";
  const std::string no_fields = "marlowix:invoke: the call needs a number id and a string cmd";
  const struct {
    const char* detail; // a JavaScript expression
    std::string reply;  // the reply event's detail
  } cases[] = {
      {"'not json'", R"({"id":null,"ok":false,"error":")" + not_json + "\"}"},
      {"''", R"({"id":null,"ok":false,"error":")" + not_json + "\"}"},
      {"({ id: 10, cmd: 'echo' })", R"({"id":null,"ok":false,"error":")" + not_json + "\"}"},
      {"undefined", R"({"id":null,"ok":false,"error":")" + not_json + "\"}"},
      {"'null'", R"({"id":null,"ok":false,"error":")" + no_fields + "\"}"},
      {"'[1]'", R"({"id":null,"ok":false,"error":")" + no_fields + "\"}"},
      {"'{\"id\": 7}'", R"({"id":7,"ok":false,"error":")" + no_fields + "\"}"},
      {"'{\"id\": 8, \"cmd\": 5}'", R"({"id":8,"ok":false,"error":")" + no_fields + "\"}"},
      {"'{\"id\": \"9\", \"cmd\": \"echo\"}'",
       R"({"id":null,"ok":false,"error":")" + no_fields + "\"}"},
      {"'{\"cmd\": \"echo\"}'", R"({"id":null,"ok":false,"error":")" + no_fields + "\"}"},
      {"'{\"id\": 11, \"cmd\": \"echo\", \"args\": 3}'", R"({"id":11,"ok":true,"value":"3"})"},
  };
  run_app(f.options(), [&](Window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.detail);
      const std::string got = js_async(view, std::string(R"(
        const replies = [];
        const listener = (event) => replies.push(event.detail);
        document.addEventListener("marlowix:reply", listener);
        document.dispatchEvent(new CustomEvent("marlowix:invoke", { detail: )") +
                                                 c.detail + R"( }));
        for (let i = 0; i < 100 && replies.length === 0; ++i)
          await new Promise((resolve) => setTimeout(resolve, 20));
        document.removeEventListener("marlowix:reply", listener);
        return replies;)");
      EXPECT_EQ(got, "[" + json_string_literal(c.reply) + "]");
    }
  });
  ASSERT_EQ(f.log->size(), 1u);
  EXPECT_EQ(f.log->calls[0].payload_json, "3");
}

// A page on the IPv6 loopback is judged by the policy like any other: a policy
// that admits it lets it call, the launcher's own refuses it.
TEST(PageChannel, AnIPv6PageIsLeftToThePolicy) {
  HttpFixture v6(Pages{{"/", "<!doctype html><title>v6</title>"}}, HttpFixture::Loopback::V6);
  if (v6.port() == 0)
    GTEST_SKIP() << "no IPv6 loopback here";
  HttpFixture v4(Pages{{"/", "<!doctype html><title>v4</title>"}});
  const std::string v6_url = "http://[::1]:" + std::to_string(v6.port()) + "/";
  const std::string v4_url = "http://127.0.0.1:" + std::to_string(v4.port()) + "/";
  const std::string clear = "marlowix.invoke('dramabox_clear_login')";

  Fixture f;
  run_app(f.options(), [&](Window window, WebKitWebView* view) {
    ASSERT_TRUE(window->navigate(v6_url).ok());
    ASSERT_TRUE(wait_for_page(view, v6_url));
    EXPECT_EQ(call(view, "marlowix.invoke('echo', 6)"), R"({"value":6})");
  });
  ASSERT_EQ(f.policy->asked.size(), 1u);
  EXPECT_EQ(f.policy->asked[0].caller.url, v6_url);
  EXPECT_FALSE(f.policy->asked[0].caller.local);

  // The launcher's policy; the handler takes nothing, so a call it lets through
  // ends in "not found". The IPv6 page is not the backend's: the window never
  // shows it.
  Fixture own;
  auto options = own.options();
  ASSERT_TRUE(options.backend->learn("http://127.0.0.1:" + std::to_string(v4.port())));
  options.shell.policy = policy::access_policy(options.backend);
  run_app(std::move(options), [&](Window window, WebKitWebView* view) {
    ASSERT_TRUE(window->navigate(v6_url).ok());
    EXPECT_FALSE(wait_for_page(view, v6_url, 3s));
    ASSERT_TRUE(window->navigate(v4_url).ok());
    ASSERT_TRUE(wait_for_page(view, v4_url));
    EXPECT_EQ(call(view, clear), R"({"rejected":"Command dramabox_clear_login not found"})");
  });
  ASSERT_EQ(own.log->size(), 1u);
  EXPECT_EQ(own.log->calls[0].caller.url, v4_url);
}

// However the answering thread and the UI thread interleave, the engine's reply
// objects are let go of on the UI thread.
TEST(PageChannel, ReplyObjectsAreReleasedOnTheUiThread) {
  std::atomic<bool> page_has_answer{false};
  std::vector<std::thread> workers;
  auto handler = [&](shell::Invoke& call) {
    auto responder = call.responder;
    call.responder = {};
    if (call.command == "sync") { // answered and dropped on the UI thread
      responder.resolve("1");
    } else if (call.command == "answer-then-hold") {
      // The reply goes out; the worker lets go only after the page has it.
      workers.emplace_back([&, responder]() mutable {
        responder.resolve("2");
        while (!page_has_answer)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        responder = {};
      });
    } else if (call.command == "answer-and-drop") {
      std::thread([responder]() mutable {
        responder.resolve("3");
        responder = {};
      }).detach();
    } else if (call.command == "drop-unanswered") {
      std::thread([responder]() mutable { responder = {}; }).detach();
    } else {
      return false;
    }
    return true;
  };
  Options options;
  options.shell.policy = std::make_shared<RecordingPolicy>();
  options.shell.commands = handler;
  const auto before = reply_releases().seen().size();
  std::thread::id ui;
  run_app(std::move(options), [&](Window, WebKitWebView* view) {
    ui = std::this_thread::get_id();
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    EXPECT_EQ(call(view, "marlowix.invoke('sync')"), R"({"value":1})");
    EXPECT_EQ(call(view, "marlowix.invoke('answer-then-hold')"), R"({"value":2})");
    page_has_answer = true;
    for (auto& w : workers)
      w.join();
    EXPECT_EQ(call(view, "marlowix.invoke('answer-and-drop')"), R"({"value":3})");
    EXPECT_EQ(call(view, "marlowix.invoke('drop-unanswered')"),
              R"({"rejected":"the call was dropped"})");
    // Releases handed to the UI thread run from its loop.
    EXPECT_TRUE(spin_until([&] { return reply_releases().seen().size() >= before + 4; }));
  });
  const auto seen = reply_releases().seen();
  ASSERT_GE(seen.size(), before + 4);
  for (auto i = before; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], ui) << "release " << i - before;
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// A burst of clear-login calls from a page: one run at a time, later calls join
// the run under way, a handful of threads at most, every call answered.
TEST(PageChannel, ABurstOfClearLoginCallsRunsOneJobAtATime) {
  std::atomic<int> runs{0}, active{0}, most_active{0};
  const commands::SharedJob job([&]() -> Result<void> {
    const int now = ++active;
    int seen = most_active;
    while (now > seen && !most_active.compare_exchange_weak(seen, now)) {
    }
    ++runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --active;
    return {};
  });
  Options options;
  options.shell.commands = [&job](shell::Invoke& call) {
    return commands::handle_page_command_with(call, job);
  };
  const std::string burst = R"(
    const calls = [];
    for (let i = 0; i < COUNT; ++i) calls.push(marlowix.invoke("dramabox_clear_login"));
    const answers = await Promise.allSettled(calls);
    return answers.filter((a) => a.status === "fulfilled" && a.value === null).length;)";
  const auto with_count = [&](int n) {
    std::string body = burst;
    body.replace(body.find("COUNT"), 5, std::to_string(n));
    return body;
  };

  std::size_t baseline = 0, peak = 0;
  std::atomic<bool> sampling{true};
  run_app(std::move(options), [&](Window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    // A first, small burst brings up whatever threads the engine keeps.
    ASSERT_EQ(js_async(view, with_count(20)), "20");
    baseline = thread_count();
    std::thread sampler([&] {
      while (sampling) {
        const std::size_t n = thread_count();
        peak = std::max(peak, n);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const int runs_before = runs;
    EXPECT_EQ(js_async(view, with_count(1000)), "1000");
    sampling = false;
    sampler.join();
    EXPECT_LT(runs - runs_before, 1000);
  });
  EXPECT_EQ(most_active, 1);
  // The sampler itself is one of them.
  EXPECT_LE(peak, baseline + 8) << "baseline " << baseline;
}

} // namespace
} // namespace mx::test
