// The shell's portable half over a fake engine: the run's order, the status the
// window keeps, the hand-over watch's wiring and page-call dispatch, with no
// window system at all.
#include "shell/engine.h"
#include "shell/responder_fn.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace mx::shell {
namespace {

// attach_view() puts this in `loading`, so the start page counts as under way from the moment the
// view exists. The tests also expect exactly this spelling whenever the shell goes back to the
// start page.
constexpr char kStartUrl[] = "marlowix://localhost/index.html";

// Records every call; run() plays the test's script as the loop, then drains
// what was posted, as a loop would have. Like a real engine it stops whatever
// is loading when the shell refuses a load of the top frame.
class FakeEngine final : public Engine {
public:
  // Both references must outlive the engine, since even the destructor writes to the log.
  FakeEngine(EngineEvents& events, std::vector<std::string>& log,
             std::function<void(FakeEngine&)> loop)
      : events(events), log(log), loop_(std::move(loop)) {}
  ~FakeEngine() override { log.push_back("engine gone"); }

  Result<void> show_frame(const Options& o) override {
    log.push_back("frame " + o.title);
    return {};
  }
  // Logs "view" and not a "load" line, so a logged load of the start page can only be one the
  // shell asked for later.
  void attach_view(const Options&) override {
    log.push_back("view");
    loading = kStartUrl;
  }
  // Only queues: nothing posted runs before drain(). A test that calls navigate() or show_status()
  // has to drain before it looks for the effect.
  void post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
  void load(const std::string& url) override {
    log.push_back("load " + url);
    loading = url;
    // `loading` is already set here, so a commit reported from inside load() finds the engine in
    // the same state as one reported later.
    if (commit_on_load)
      events.committed(url); // some engines report it before returning
    // Reads `url` again after committed() has returned. If the shell let go of the string behind
    // the reference while handling the commit, this copy would not hold the whole address.
    loaded_after_commit = url;
  }
  void show_status(const std::string& text) override { log.push_back("status " + text); }
  void present(const std::string& token) override { log.push_back("present " + token); }
  void reload() override { log.push_back("reload"); }
  bool page_process_responsive() override { return true; }
  void restart_page_process() override { log.push_back("restart"); }
  // Keeps the latest request only, and nullopt withdraws it. There is no timer behind it: a test
  // moves its own clock on by this much and calls check_due() itself.
  void schedule_check(std::optional<Clock::duration> after) override { check = after; }
  int run() override {
    log.push_back("run");
    if (loop_)
      loop_(*this);
    // Functions the script left in the queue still run before the loop counts as ended, so their
    // log lines come before those of the shutdown.
    drain();
    return 0;
  }
  // Records the code and nothing more. The fake loop ends when the script returns, and run()
  // answers 0 whatever was passed here.
  void quit(int code) override { log.push_back("quit " + std::to_string(code)); }
  void close_window() override { log.push_back("close window"); }

  // The top frame's main resource starts, or is redirected, as the engine sees it.
  NavigationDecision main_load(const std::string& url, bool redirect) {
    // The fields are, in order: address, top frame, new window, user gesture, redirect. The same
    // order is used by the request helpers of the navigation table below.
    const auto decision = events.navigation({url, true, false, false, redirect});
    // Stops whatever is loading by now, including a load the shell may have begun while it was
    // deciding. Going back to the start page from inside navigation() would therefore lose that
    // load; it has to start after the decision has been returned.
    if (decision != NavigationDecision::Allow) {
      log.push_back("stop " + loading);
      loading.clear();
    }
    return decision;
  }

  // Each function is taken off the queue before it is called, so it may post more work or drain
  // again. The loop goes on until that later work has run too.
  void drain() {
    while (!posted.empty()) {
      auto fn = std::move(posted.front());
      posted.pop_front();
      fn();
    }
  }

  EngineEvents& events;
  std::vector<std::string>& log;
  std::deque<std::function<void()>> posted;
  // How long until the shell wants check_due(); empty when it waits for nothing, so test it before
  // reading the value.
  std::optional<Clock::duration> check;
  bool commit_on_load = false;
  std::string loaded_after_commit;
  std::string loading; // the load under way; empty once stopped

private:
  std::function<void(FakeEngine&)> loop_;
};

// What is left of a run once the engine is gone. The shared window lets a test call it after the
// end, and `code` stays -1 until run_with_engine() has returned.
struct Run {
  std::vector<std::string> log;
  std::shared_ptr<WebWindow> window;
  int code = -1;
};

// Runs the shell over a fake engine; `loop` plays the UI thread's part.
Run run_fake(std::function<void(FakeEngine&, WebWindow&)> loop, Options options = {},
             NowFn now = Clock::now, OutsideOpener::OpenFn open = {}) {
  Run r;
  // Set over whatever title the caller's options carry, so the first log line is "frame Marlowix"
  // in every run.
  options.title = "Marlowix";
  Hooks hooks;
  // Has to be called before run(): the loop's script dereferences r.window, which is null until
  // this hook has filled it.
  hooks.on_ready = [&](std::shared_ptr<WebWindow> window) {
    r.log.push_back("ready " + window->label());
    r.window = window;
  };
  hooks.on_exit = [&] { r.log.push_back("exit hook"); };
  // Logs two lines. The first carries the reason for the checks; the bare "lost" comes last, so a
  // script can stop on log.back() without knowing the reason.
  hooks.on_page_lost = [&](const std::string& status) {
    r.log.push_back("lost " + status);
    r.log.push_back("lost");
  };
  // The factory and the loop inside it capture this function's locals by reference. That holds
  // because the engine is made, run and destroyed before run_with_engine() returns.
  auto make = [&](EngineEvents& events, const Options&) -> Result<std::unique_ptr<Engine>> {
    return std::unique_ptr<Engine>(std::make_unique<FakeEngine>(
        events, r.log, [&](FakeEngine& engine) { loop(engine, *r.window); }));
  };
  r.code =
      run_with_engine(make, std::move(options), std::move(hooks), std::move(now), std::move(open));
  return r;
}

// The whole log is compared, so an extra or swapped step fails as well. The exit hook must find
// the window closed but the engine still there, which is why "engine gone" is the last line.
TEST(ShellRun, FrameViewReadyLoopThenWindowGoneBeforeTheExitHook) {
  auto r = run_fake([](FakeEngine& engine, WebWindow&) { engine.events.window_closed(); });
  const std::vector<std::string> want = {
      "frame Marlowix", "view",         "ready main", "run",
      "quit 0",         "close window", "exit hook",  "engine gone"};
  EXPECT_EQ(r.log, want);
  EXPECT_EQ(r.code, 0);
  // The window outlives its engine through the shared pointer. Late calls must come back as errors
  // and not reach an engine that no longer exists.
  ASSERT_TRUE(r.window);
  EXPECT_TRUE(r.window->closed());
  EXPECT_FALSE(r.window->show_status("late").ok());
  EXPECT_FALSE(r.window->navigate("http://127.0.0.1:1/").ok());
}

// Picks the status lines out of a log in order. rfind(..., 0) == 0 tests the start of the line
// only, and 7 is the length of "status ", so "status latest" gives "latest".
std::vector<std::string> statuses(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const auto& line : log)
    if (line.rfind("status ", 0) == 0)
      out.push_back(line.substr(7));
  return out;
}

// The window keeps the latest status: shown once the start page can, again
// whenever it loads anew, never into another site's page.
TEST(ShellRun, TheStatusIsKeptUntilTheStartPageCanShowIt) {
  auto r = run_fake([](FakeEngine& engine, WebWindow& window) {
    ASSERT_TRUE(window.show_status("early").ok());
    // Replaces "early" before the page can show anything. Draining does not show it either: only
    // start_page_ready() makes the page able to take a status.
    ASSERT_TRUE(window.show_status("latest").ok());
    engine.drain();
    engine.log.push_back("-- page ready");
    engine.events.committed(kStartUrl);
    engine.events.start_page_ready();
    engine.log.push_back("-- another site");
    // From here the start page is gone, so the next status must be held back until it has
    // committed and reported ready once more.
    engine.events.committed("http://127.0.0.1:1");
    ASSERT_TRUE(window.show_status("while away").ok());
    engine.drain();
    engine.log.push_back("-- start page again");
    engine.events.committed(kStartUrl);
    engine.events.start_page_ready();
  });
  // The exact list proves three things: "early" was dropped, "latest" was shown once, and "while
  // away" was not sent twice.
  EXPECT_EQ(statuses(r.log), (std::vector<std::string>{"latest", "while away"}));
  // A line that is not found gives end(), which would pass as the later one below. The exact list
  // above already guarantees that both status lines exist.
  const auto ready = std::find(r.log.begin(), r.log.end(), "-- page ready");
  const auto first = std::find(r.log.begin(), r.log.end(), "status latest");
  const auto again = std::find(r.log.begin(), r.log.end(), "-- start page again");
  const auto shown_again = std::find(r.log.begin(), r.log.end(), "status while away");
  EXPECT_LT(ready, first);
  EXPECT_LT(again, shown_again);
}

// A navigate loads its page through the watch; an engine that reports the
// commit before load() returns still got the whole address.
TEST(ShellRun, NavigateLoadsThroughTheWatch) {
  for (bool commit_on_load : {false, true}) {
    SCOPED_TRACE(commit_on_load);
    std::string loaded;
    std::optional<Clock::duration> check_after_commit;
    run_fake([&](FakeEngine& engine, WebWindow& window) {
      // Set inside the script because the engine exists only during run_fake(). The load is posted
      // by navigate(), so the flag is in place before the drain performs it.
      engine.commit_on_load = commit_on_load;
      ASSERT_TRUE(window.navigate("http://127.0.0.1:8765/").ok());
      engine.drain();
      if (!commit_on_load) {
        EXPECT_TRUE(engine.check.has_value()) << "the watch asks to be woken";
        // Arrival is reported here as an origin without the final slash, while the other pass
        // reports the full address from inside load(). Both must end the watch.
        engine.events.committed("http://127.0.0.1:8765");
      }
      // Copied out because the engine is destroyed before run_fake() returns.
      loaded = engine.loaded_after_commit;
      check_after_commit = engine.check;
    });
    EXPECT_EQ(loaded, "http://127.0.0.1:8765/");
    EXPECT_FALSE(check_after_commit.has_value()) << "arrived: nothing left to watch";
  }
}

// Engines are given absolute addresses; a relative one names a start page asset.
TEST(ShellRun, RelativeAddressesNameTheStartPage) {
  for (const char* relative : {"index.html", "/index.html"}) {
    auto r = run_fake([&](FakeEngine& engine, WebWindow& window) {
      ASSERT_TRUE(window.navigate(relative).ok());
      engine.drain();
    });
    EXPECT_NE(std::find(r.log.begin(), r.log.end(), std::string("load ") + kStartUrl), r.log.end())
        << relative;
  }
}

// The texts a lost page's reason is built from. It reads page_lost, a full-width colon, then the
// cause: the engine's own error text, no_answer, or went_elsewhere followed by the address in
// full-width brackets.
Options with_start_page() {
  Options o;
  o.start_page.key = "/index.html";
  o.texts.page_lost = "无法显示后台页面";
  o.texts.no_answer = "没有应答";
  o.texts.went_elsewhere = "后台把页面转到了别处";
  return o;
}

// Has the origin that with_backend() teaches the shell. Change the two together, or the backend's
// page is refused like any other site.
constexpr char kBackend[] = "http://127.0.0.1:8765/";

// The shell gets an origin that has already learned its address. Until learn() has been called,
// the same address is blocked, as a row of the navigation table shows.
Options with_backend() {
  auto options = with_start_page();
  auto backend = std::make_shared<BackendOrigin>();
  EXPECT_TRUE(backend->learn("http://127.0.0.1:8765"));
  options.backend = backend;
  return options;
}

// The backend's page never arrives, or goes where the window does not: the
// window goes back to the start page within the bound and says why, and the
// program is told the same; also when the hand-over comes before the start
// page has loaded.
TEST(ShellRun, AWatchThatGivesUpShowsTheStartPageWithTheReason) {
  struct Case {
    const char* name;
    // What the engine reports after each load of the backend's page.
    std::function<void(FakeEngine&)> after_load;
    // Expected twice, word for word: in the on_page_lost hook and as the status shown on the start
    // page.
    const char* status;
  };
  const Case cases[] = {
      {"every load refused",
       [&](FakeEngine& e) {
         // load_failed() answers true for a report that counts against the hand-over. A load
         // cancelled because another took its place answers false, so that case ends with "no
         // answer" and not with the engine's text.
         EXPECT_TRUE(e.events.load_failed(kBackend, false, "Connection refused"));
       },
       "无法显示后台页面：Connection refused"},
      {"no load ever commits", [](FakeEngine&) {}, "无法显示后台页面：没有应答"},
      {"each load replaced by another",
       [&](FakeEngine& e) { EXPECT_FALSE(e.events.load_failed(kBackend, true, "cancelled")); },
       "无法显示后台页面：没有应答"},
      {"redirected to the start page, refused by the engine",
       [](FakeEngine& e) {
         // Tells the shell that the backend's load has begun. Only then is a report naming the
         // start page read as the backend's redirect; without it, it could be the start page's own
         // load ending.
         e.main_load(kBackend, false);
         EXPECT_TRUE(e.events.load_failed(kStartUrl, true, "cancelled"));
       },
       "无法显示后台页面：后台把页面转到了别处（marlowix://localhost/index.html）"},
      {"redirected to another address of the loopback",
       [](FakeEngine& e) {
         e.main_load(kBackend, false);
         EXPECT_EQ(e.main_load("http://127.0.0.2:8765/", true), NavigationDecision::Block);
       },
       "无法显示后台页面：后台把页面转到了别处（http://127.0.0.2:8765/）"},
      {"redirected to another port",
       [](FakeEngine& e) {
         e.main_load(kBackend, false);
         EXPECT_EQ(e.main_load("http://127.0.0.1:8766/x", true), NavigationDecision::Block);
       },
       "无法显示后台页面：后台把页面转到了别处（http://127.0.0.1:8766/x）"},
      {"redirected to the start page's scheme", [](FakeEngine& e) { e.main_load(kStartUrl, true); },
       "无法显示后台页面：后台把页面转到了别处（marlowix://localhost/index.html）"},
      {"redirected to a file, refused by the engine",
       [](FakeEngine& e) { EXPECT_TRUE(e.events.load_failed("file:///etc/hostname", true, "")); },
       "无法显示后台页面：后台把页面转到了别处（file:///etc/hostname）"},
  };
  for (const auto& c : cases)
    for (bool start_page_first : {true, false}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(start_page_first ? "the start page shown first"
                                    : "the start page still loading");
      // The run's only clock. It moves just where the script adds to it, so the watch's full
      // waiting time passes without any real delay.
      Clock::time_point now{};
      auto r = run_fake(
          [&](FakeEngine& engine, WebWindow& window) {
            if (start_page_first) {
              engine.events.committed(kStartUrl);
              engine.events.start_page_ready();
            }
            ASSERT_TRUE(window.navigate(kBackend).ok());
            engine.drain();
            // Each turn is one wake-up of the watch. The limit of 50 keeps a watch that never
            // gives up from hanging the test; the checks on the log then fail instead.
            for (int turn = 0; turn < 50 && engine.log.back() != "lost"; ++turn) {
              // Plays the engine's reports only while a load of the backend's page is the latest
              // line. After a refused redirect the latest line is a stop, so the reports wait for
              // the next load.
              if (engine.log.back() == "load " + std::string(kBackend))
                c.after_load(engine);
              // The reports may have ended the watch already, and then there is no wait left to
              // add: reading an empty `check` would be undefined.
              if (!engine.check || engine.log.back() == "lost")
                break;
              // Jumps straight to the moment the watch asked for, so `now` ends up as the sum of
              // its waits and can be held against kGiveUpAfter.
              now += *engine.check;
              engine.events.check_due();
            }
            EXPECT_LE(now - Clock::time_point{}, HandoverWatch::kGiveUpAfter);
            // Runs whatever the shell posted when it gave up, before `loading` is looked at.
            engine.drain();
            // Only a load of it still under way brings the start page.
            if (engine.loading != kStartUrl)
              return;
            engine.log.push_back("-- start page loaded");
            engine.events.committed(kStartUrl);
            engine.events.start_page_ready();
          },
          with_backend(), [&] { return now; });
      const auto back = std::find(r.log.begin(), r.log.end(), "load " + std::string(kStartUrl));
      const auto lost = std::find(r.log.begin(), r.log.end(), std::string("lost ") + c.status);
      const auto loaded = std::find(r.log.begin(), r.log.end(), "-- start page loaded");
      const auto said = std::find(r.log.begin(), r.log.end(), std::string("status ") + c.status);
      // A missing line gives end(), which counts as later than any found one. So a start page that
      // never loaded fails at `loaded < said`, while a status that was never shown passes there
      // and is caught by the last check.
      EXPECT_LT(back, loaded);
      EXPECT_NE(lost, r.log.end());
      EXPECT_LT(loaded, said);
      EXPECT_NE(said, r.log.end());
    }
}

// The start page's own load, still under way at the hand-over, ends when the
// backend's replaces it, cancelled or interrupted at its policy check: neither
// a redirect of the backend's nor its failure. A backend's page that then never
// answers is told as such.
TEST(ShellRun, TheStartPagesReplacedLoadIsNotTheBackendsPage) {
  for (bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled);
    Clock::time_point now{};
    auto r = run_fake(
        [&](FakeEngine& engine, WebWindow& window) {
          ASSERT_TRUE(window.navigate(kBackend).ok());
          engine.drain();
          // The start page's load is reported only after the hand-over was asked for, and before
          // the backend's own load has begun. That order is what marks its end as harmless.
          engine.main_load(kStartUrl, false);
          EXPECT_FALSE(engine.events.load_failed(kStartUrl, cancelled, "Frame load interrupted"));
          engine.main_load(kBackend, false);
          for (int turn = 0; turn < 50 && engine.check && engine.log.back() != "lost"; ++turn) {
            now += *engine.check;
            engine.events.check_due();
          }
        },
        with_backend(), [&] { return now; });
    // "No answer" must be the cause given. A report of the start page taken for the backend's
    // would have put "went elsewhere" or "Frame load interrupted" here.
    EXPECT_NE(std::find(r.log.begin(), r.log.end(), "lost 无法显示后台页面：没有应答"),
              r.log.end());
  }
}

// The navigation rules over the engine's reports: a row is one run's reports
// in order, each with the decision it must get, and what went to the desktop.
TEST(ShellRun, NavigationsGoWhereTheRulesSendThem) {
  using D = NavigationDecision;
  constexpr char kOther[] = "https://example.com/x";
  struct Report {
    NavigationRequest request;
    D decision;
    // Added to the clock before the report is made; zero unless the row sets it.
    Clock::duration after{}; // time passing first
  };
  struct Row {
    const char* name;
    std::vector<Report> reports;
    std::vector<std::string> opened;
    // When false, the run gets an origin that has learned nothing, so even the usual backend
    // address is a stranger.
    bool backend_known = true;
  };
  // Neither top frame nor new window: a followed link whose frame is not known yet. For a web
  // address it is allowed, and a click on it is remembered for the top-frame report that may
  // follow.
  auto action = [](std::string url, bool gesture, bool redirect = false) {
    return NavigationRequest{std::move(url), false, false, gesture, redirect};
  };
  auto top = [](std::string url, bool gesture = false, bool redirect = false) {
    return NavigationRequest{std::move(url), true, false, gesture, redirect};
  };
  auto popup = [](std::string url, bool gesture) {
    return NavigationRequest{std::move(url), false, true, gesture, false};
  };
  // In the first row the click comes with the first report and the top-frame report has none, yet
  // it opens outside because the click carried over; the desktop gets the address once. A
  // top-frame load of another address in between uses the click up. The lifetime's end is
  // exclusive: a report exactly kGestureLifetime after the click is already too late and is
  // blocked.
  const Row rows[] = {
      {"a click on another site, reported again as the top frame's",
       {{action(kOther, true), D::Allow}, {top(kOther), D::OpenOutside}},
       {kOther}},
      {"a click on another site, reported once", {{top(kOther, true), D::OpenOutside}}, {kOther}},
      {"another site without a click", {{top(kOther), D::Block}}, {}},
      {"another site in a sub-frame", {{action(kOther, false), D::Allow}}, {}},
      {"the app's own pages",
       {{top("http://127.0.0.1:8765/deep?x", true), D::Allow},
        {top("marlowix://localhost/index.html"), D::Allow},
        {top("about:blank"), D::Allow}},
       {}},
      {"the backend's origin before it is told",
       {{top("http://127.0.0.1:8765/"), D::Block}},
       {},
       false},
      {"other local servers and addresses without a click",
       {{top("http://127.0.0.1:8766/"), D::Block},
        {top("http://127.0.0.2:8765/"), D::Block},
        {top("http://localhost:8765/"), D::Block}},
       {}},
      {"a click redirected elsewhere",
       {{action("http://127.0.0.1:8765/go", true), D::Allow},
        {top("http://127.0.0.1:8765/go"), D::Allow},
        {action(kOther, false, true), D::Allow},
        {top(kOther, false, true), D::OpenOutside}},
       {kOther}},
      {"a redirect elsewhere without a click",
       {{top("http://127.0.0.1:8765/go"), D::Allow}, {top(kOther, false, true), D::Block}},
       {}},
      {"a click carries to its own load only",
       {{action(kOther, true), D::Allow},
        {top("http://127.0.0.1:8765/meanwhile"), D::Allow},
        {top(kOther), D::Block}},
       {}},
      {"a click carries for a while only",
       {{action(kOther, true), D::Allow},
        {top(kOther), D::Block, NavigationGate::kGestureLifetime}},
       {}},
      {"mail and phone after a click, and without one",
       {{action("mailto:a@example.com", true), D::OpenOutside},
        {action("tel:+15550100", false), D::Block}},
       {"mailto:a@example.com"}},
      {"files, data and scripts never load in the window",
       {{top("file:///etc/hostname", true), D::Block},
        {action("file:///etc/hostname", true), D::Block},
        {top("data:text/html,x", true), D::Block},
        {action("data:text/html,x", false), D::Allow},
        {action("javascript:alert(1)", true), D::Block}},
       {}},
      {"new windows: one window, after a click only",
       {{popup(kOther, false), D::Block},
        {popup("http://127.0.0.1:8765/page", true), D::Allow},
        {popup("file:///etc/hostname", true), D::Block},
        {popup(kOther, true), D::OpenOutside, std::chrono::seconds(2)}},
       {kOther}},
  };
  // A fresh shell and clock for each row, so a click remembered in one row cannot excuse a load in
  // the next.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Clock::time_point now{};
    std::vector<std::string> opened;
    auto options = with_backend();
    if (!row.backend_known)
      options.backend = std::make_shared<BackendOrigin>();
    run_fake(
        [&](FakeEngine& engine, WebWindow&) {
          for (const auto& report : row.reports) {
            now += report.after;
            EXPECT_EQ(engine.events.navigation(report.request), report.decision)
                << report.request.url;
          }
        },
        options, [&] { return now; }, [&](const std::string& url) { opened.push_back(url); });
    // Compares order and number too, so an address handed to the desktop twice fails even when
    // every decision was right.
    EXPECT_EQ(opened, row.opened);
  }
}

// A status that comes while another site's page is shown (the backend ended
// after the hand-over) brings the start page back to be read.
TEST(ShellRun, AStatusAfterTheHandOverBringsTheStartPageBack) {
  auto r = run_fake(
      [](FakeEngine& engine, WebWindow& window) {
        engine.events.committed(kStartUrl);
        engine.events.start_page_ready();
        ASSERT_TRUE(window.navigate("http://127.0.0.1:8765/").ok());
        engine.drain();
        engine.events.committed("http://127.0.0.1:8765");
        // The backend's page is showing, so this cannot be displayed at once. Draining makes the
        // shell load the start page, and the text follows when that page reports ready.
        ASSERT_TRUE(window.show_status("后台退出了：exit code: 1").ok());
        engine.drain();
        engine.events.committed(kStartUrl);
        engine.events.start_page_ready();
      },
      with_start_page());
  // The script never closes the window, so no quit line is logged and the run ends with three
  // lines: "close window", "exit hook" and "engine gone". The two before them are the ones wanted;
  // a new shutdown line would shift these offsets.
  const std::vector<std::string> tail(r.log.end() - 5, r.log.end() - 3);
  EXPECT_EQ(tail, (std::vector<std::string>{"load marlowix://localhost/index.html",
                                            "status 后台退出了：exit code: 1"}));
}

// `true` marks a purposeful end. One of those and four crashes must give three reloads: the fourth
// crash is over the budget.
TEST(ShellRun, CrashedPagesReloadWithinTheBudgetAndPurposefulEndsDoNot) {
  auto r = run_fake([](FakeEngine& engine, WebWindow&) {
    engine.events.page_process_ended(true);
    for (int i = 0; i < 4; ++i)
      engine.events.page_process_ended(false);
  });
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "reload"), 3);
}

TEST(ShellRun, PageCallsGoThroughThePolicyToTheCommands) {
  struct AllowAll : AccessPolicy {
    bool allows(std::string_view, const Caller&) const override { return true; }
  };
  Options options;
  options.policy = std::make_shared<AllowAll>();
  // Answers through the responder before returning. The return value says whether the command was
  // one of these.
  options.commands = [](Invoke& call) {
    call.responder.resolve("\"done\"");
    return call.command == "mine";
  };
  std::string answer;
  run_fake(
      [&](FakeEngine& engine, WebWindow&) {
        PageCall call;
        call.name = JsonString{"mine"};
        call.args_json = "null";
        call.from_top_page = true;
        call.responder = make_responder([&](bool, std::string text) { answer = text; });
        engine.events.page_call(std::move(call));
      },
      std::move(options));
  // The answer is JSON text, so the quotes belong to it and must arrive unchanged.
  EXPECT_EQ(answer, "\"done\"");
}

TEST(ShellRunDeathTest, NoDisplayIsAnErrorLineAndExitCodeOne) {
  auto make = [](EngineEvents&, const Options&) -> Result<std::unique_ptr<Engine>> {
    return Error{"no display here"};
  };
  // run_with_engine() ends the process here instead of returning, so it runs in the death test's
  // child process. The pattern is matched against what the child wrote to stderr.
  EXPECT_EXIT(run_with_engine(make, {}, {}), ::testing::ExitedWithCode(kNoDisplayExitCode),
              "no display here");
}

TEST(ShellRunDeathTest, FatalWritesItsReportAndExitsWithoutCleanUp) {
  // Checks the exit code and that the given text reaches stderr.
  EXPECT_EXIT(fatal("主窗口"), ::testing::ExitedWithCode(kFatalExitCode), "主窗口");
}

} // namespace
} // namespace mx::shell
