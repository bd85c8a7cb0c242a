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

// Records every call; run() plays the test's script as the loop, then drains
// what was posted, as a loop would have.
class FakeEngine final : public Engine {
public:
  FakeEngine(EngineEvents& events, std::vector<std::string>& log,
             std::function<void(FakeEngine&)> loop)
      : events(events), log(log), loop_(std::move(loop)) {}
  ~FakeEngine() override { log.push_back("engine gone"); }

  std::string origin_of(const std::string& url) const override {
    return url.rfind("http://", 0) == 0 ? url.substr(0, url.find('/', 7)) : "start:";
  }
  Result<void> show_frame(const Options& o) override {
    log.push_back("frame " + o.title);
    return {};
  }
  void attach_view(const Options&, const std::vector<std::string>& scripts) override {
    log.push_back("view, " + std::to_string(scripts.size()) + " page script");
  }
  void post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
  void load(const std::string& url) override {
    log.push_back("load " + url);
    if (commit_on_load)
      events.committed(origin_of(url)); // some engines report it before returning
    loaded_after_commit = url;
  }
  void show_status(const std::string& text) override { log.push_back("status " + text); }
  void present(const std::string& token) override { log.push_back("present " + token); }
  void reload() override { log.push_back("reload"); }
  bool page_process_responsive() override { return true; }
  void restart_page_process() override { log.push_back("restart"); }
  void schedule_check(std::optional<Clock::duration> after) override { check = after; }
  int run() override {
    log.push_back("run");
    if (loop_)
      loop_(*this);
    drain();
    return 0;
  }
  void quit(int code) override { log.push_back("quit " + std::to_string(code)); }
  void close_window() override { log.push_back("close window"); }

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
  std::optional<Clock::duration> check;
  bool commit_on_load = false;
  std::string loaded_after_commit;

private:
  std::function<void(FakeEngine&)> loop_;
};

struct Run {
  std::vector<std::string> log;
  std::shared_ptr<WebWindow> window;
  int code = -1;
};

// Runs the shell over a fake engine; `loop` plays the UI thread's part.
Run run_fake(std::function<void(FakeEngine&, WebWindow&)> loop, Options options = {},
             NowFn now = Clock::now) {
  Run r;
  options.title = "Marlowix";
  Hooks hooks;
  hooks.on_ready = [&](std::shared_ptr<WebWindow> window) {
    r.log.push_back("ready " + window->label());
    r.window = window;
  };
  hooks.on_exit = [&] { r.log.push_back("exit hook"); };
  auto make = [&](EngineEvents& events, const Options&) -> Result<std::unique_ptr<Engine>> {
    return std::unique_ptr<Engine>(std::make_unique<FakeEngine>(
        events, r.log, [&](FakeEngine& engine) { loop(engine, *r.window); }));
  };
  r.code = run_with_engine(make, std::move(options), std::move(hooks), std::move(now));
  return r;
}

TEST(ShellRun, FrameViewReadyLoopThenWindowGoneBeforeTheExitHook) {
  auto r = run_fake([](FakeEngine& engine, WebWindow&) { engine.events.window_closed(); });
  const std::vector<std::string> want = {
      "frame Marlowix", "view, 0 page script", "ready main", "run",
      "quit 0",         "close window",        "exit hook",  "engine gone"};
  EXPECT_EQ(r.log, want);
  EXPECT_EQ(r.code, 0);
  ASSERT_TRUE(r.window);
  EXPECT_TRUE(r.window->closed());
  EXPECT_FALSE(r.window->show_status("late").ok());
  EXPECT_FALSE(r.window->navigate("http://127.0.0.1:1/").ok());
}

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
    ASSERT_TRUE(window.show_status("latest").ok());
    engine.drain();
    engine.log.push_back("-- page ready");
    engine.events.committed("start:");
    engine.events.start_page_ready();
    engine.log.push_back("-- another site");
    engine.events.committed("http://127.0.0.1:1");
    ASSERT_TRUE(window.show_status("while away").ok());
    engine.drain();
    engine.log.push_back("-- start page again");
    engine.events.committed("start:");
    engine.events.start_page_ready();
  });
  EXPECT_EQ(statuses(r.log), (std::vector<std::string>{"latest", "while away"}));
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
      engine.commit_on_load = commit_on_load;
      ASSERT_TRUE(window.navigate("http://127.0.0.1:8765/").ok());
      engine.drain();
      if (!commit_on_load) {
        EXPECT_TRUE(engine.check.has_value()) << "the watch asks to be woken";
        engine.events.committed("http://127.0.0.1:8765");
      }
      loaded = engine.loaded_after_commit;
      check_after_commit = engine.check;
    });
    EXPECT_EQ(loaded, "http://127.0.0.1:8765/");
    EXPECT_FALSE(check_after_commit.has_value()) << "arrived: nothing left to watch";
  }
}

Options with_start_page() {
  Options o;
  o.start_page.key = "/index.html";
  o.page_lost_text = "无法显示后台页面";
  o.no_answer_text = "没有应答";
  return o;
}

// The backend's page never arrives: the window goes back to the start page and
// says why, with the engine's reason or, when nothing failed, no answer.
TEST(ShellRun, AWatchThatGivesUpShowsTheStartPageWithTheReason) {
  struct Case {
    const char* name;
    bool loads_fail;
    const char* status;
  };
  const Case cases[] = {
      {"every load refused", true, "无法显示后台页面：Connection refused"},
      {"no load ever commits", false, "无法显示后台页面：没有应答"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clock::time_point now{};
    auto r = run_fake(
        [&](FakeEngine& engine, WebWindow& window) {
          engine.events.committed("start:");
          engine.events.start_page_ready();
          ASSERT_TRUE(window.navigate("http://127.0.0.1:8765/").ok());
          engine.drain();
          for (int load = 1; load <= HandoverWatch::kMaxLoads; ++load) {
            if (c.loads_fail) {
              EXPECT_TRUE(engine.events.load_failed(false, "Connection refused"));
              if (load == HandoverWatch::kMaxLoads)
                break; // the last load's failure ends the watch
            }
            ASSERT_TRUE(engine.check.has_value());
            now += *engine.check;
            engine.events.check_due();
          }
          engine.log.push_back("-- start page loaded");
          engine.events.committed("start:");
          engine.events.start_page_ready();
        },
        with_start_page(), [&] { return now; });
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "load http://127.0.0.1:8765/"),
              HandoverWatch::kMaxLoads);
    const auto back = std::find(r.log.begin(), r.log.end(), "load /index.html");
    const auto loaded = std::find(r.log.begin(), r.log.end(), "-- start page loaded");
    const auto said = std::find(r.log.begin(), r.log.end(), std::string("status ") + c.status);
    EXPECT_LT(back, loaded);
    EXPECT_LT(loaded, said);
    EXPECT_NE(said, r.log.end());
  }
}

// A status that comes while another site's page is shown (the backend ended
// after the hand-over) brings the start page back to be read.
TEST(ShellRun, AStatusAfterTheHandOverBringsTheStartPageBack) {
  auto r = run_fake(
      [](FakeEngine& engine, WebWindow& window) {
        engine.events.committed("start:");
        engine.events.start_page_ready();
        ASSERT_TRUE(window.navigate("http://127.0.0.1:8765/").ok());
        engine.drain();
        engine.events.committed("http://127.0.0.1:8765");
        ASSERT_TRUE(window.show_status("后台退出了：exit code: 1").ok());
        engine.drain();
        engine.events.committed("start:");
        engine.events.start_page_ready();
      },
      with_start_page());
  const std::vector<std::string> tail(r.log.end() - 5, r.log.end() - 3);
  EXPECT_EQ(tail,
            (std::vector<std::string>{"load /index.html", "status 后台退出了：exit code: 1"}));
}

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
  EXPECT_EQ(answer, "\"done\"");
}

TEST(ShellRunDeathTest, NoDisplayIsAnErrorLineAndExitCodeOne) {
  auto make = [](EngineEvents&, const Options&) -> Result<std::unique_ptr<Engine>> {
    return Error{"no display here"};
  };
  EXPECT_EXIT(run_with_engine(make, {}, {}), ::testing::ExitedWithCode(kNoDisplayExitCode),
              "no display here");
}

TEST(ShellRunDeathTest, FatalWritesItsReportAndExitsWithoutCleanUp) {
  EXPECT_EXIT(fatal("主窗口"), ::testing::ExitedWithCode(kFatalExitCode), "主窗口");
}

} // namespace
} // namespace mx::shell
