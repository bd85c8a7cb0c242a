// The portable half of the shell: the run's order, the window the supervisor
// talks to, page-call dispatch, the navigation rules and the watches, over an
// engine that only shows.
#include "shell/shell.h"

#include "platform/desktop.h"
#include "platform/stdio.h"
#include "platform/url.h"
#include "shell/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace mx::shell {

namespace {

// An address with a scheme as it is; anything else names a start page asset.
std::string absolute(const std::string& url) {
  const auto colon = url.find(':');
  if (colon != std::string::npos && url.find_first_of("/?#") > colon)
    return url;
  std::string out(kStartOrigin);
  return out.append("/").append(url, std::min(url.find_first_not_of('/'), url.size()));
}

// The main window as the rest of the program sees it, and the receiver of the
// engine's events. Requests from other threads are posted to the UI thread;
// everything else happens there.
class MainWindow final : public WebWindow,
                         public EngineEvents,
                         public std::enable_shared_from_this<MainWindow> {
public:
  MainWindow(const Options& options, const Hooks& hooks, NowFn now, OutsideOpener::OpenFn open)
      : now_(std::move(now)), dispatch_{options.policy, options.opener_allows, options.commands},
        start_page_(absolute(options.start_page.key)), options_(options),
        on_page_lost_(hooks.on_page_lost), opener_(now_, std::move(open)) {}

  // UI thread, before the window shows a page.
  void attach(Engine& engine) { engine_ = &engine; }
  // UI thread: from here on nothing reaches the engine.
  void detach() {
    closed_ = true;
    std::lock_guard lock(post_mutex_);
    engine_ = nullptr;
  }

  const std::string& label() const override { return label_; }
  bool closed() const override { return closed_; }

  Result<void> navigate(const std::string& url) override {
    return post([url = absolute(url)](MainWindow& self) {
      self.apply(self.watch_.start(url, platform::origin_of(url)));
    });
  }

  Result<void> show_status(const std::string& text) override {
    return post([text](MainWindow& self) {
      self.status_ = text;
      if (self.start_page_ready_)
        self.engine_->show_status(text);
      else if (!self.showing_start_page_ && !self.watch_.active())
        self.engine_->load(self.start_page_); // a status is read on the start page
    });
  }

  Result<void> present(const std::string& activation_token) override {
    return post([activation_token](MainWindow& self) { self.engine_->present(activation_token); });
  }

  // ---- engine events, UI thread --------------------------------------------

  void page_call(PageCall call) override { dispatch_page_call(std::move(call), dispatch_); }

  void user_input() override { ++inputs_; }

  NavigationDecision navigation(const NavigationRequest& request) override {
    const auto decision = gate_.decide(request, rules());
    if (decision == NavigationDecision::OpenOutside)
      opener_.open(request.url, inputs_);
    if (request.top_frame && !request.redirect)
      target_loading_ =
          watch_.active() && platform::origin_of(request.url) == watch_.target_origin();
    // The backend's page, on its way, went where the window does not follow.
    if (watch_.active() && request.top_frame &&
        (decision != NavigationDecision::Allow ||
         (request.redirect && platform::origin_of(request.url) != watch_.target_origin())))
      went_elsewhere(request.url);
    return decision;
  }

  void committed(const std::string& url) override {
    const auto origin = platform::origin_of(url);
    start_page_ready_ = false;
    showing_start_page_ = origin == kStartOrigin;
    apply(watch_.on_committed(origin));
  }

  bool load_failed(const std::string& url, bool cancelled, const std::string& reason) override {
    // Where the window does not go: no error page, and the watched page went there.
    if (judge_navigation(url, rules()) != NavigationVerdict::Load) {
      if (watch_.active())
        went_elsewhere(url);
      return true;
    }
    if (watch_.active() && platform::origin_of(url) != watch_.target_origin()) {
      // Before the backend's page has begun to load: the start page's own load,
      // replaced by it, is no word on the backend's.
      if (!target_loading_)
        return false;
      // After: a load cancelled elsewhere was its redirect, refused by the engine.
      if (cancelled) {
        went_elsewhere(url);
        return true;
      }
    }
    auto failure = watch_.on_failed(cancelled);
    // A load replaced by a newer one leaves the watch's own check standing.
    if (!failure.handled)
      return false;
    last_failure_ = reason;
    apply(failure.step);
    return true;
  }

  void start_page_ready() override {
    start_page_ready_ = true;
    if (status_)
      engine_->show_status(*status_);
  }

  void page_process_ended(bool on_purpose) override {
    // A crashed page process leaves the view blank: load its page again. One
    // ended on purpose stays down.
    if (!on_purpose && reloads_.take())
      engine_->reload();
  }

  void check_due() override { apply(watch_.on_due(engine_->page_process_responsive())); }

  void window_closed() override {
    closed_ = true;
    if (engine_)
      engine_->quit(0);
  }

private:
  using Task = std::function<void(MainWindow&)>;

  Result<void> post(Task task) {
    std::lock_guard lock(post_mutex_);
    if (closed_ || !engine_)
      return Error{"the window " + label_ + " is closed"};
    engine_->post([weak = weak_from_this(), task = std::move(task)] {
      if (auto self = weak.lock(); self && self->engine_ && !self->closed_)
        task(*self);
    });
    return {};
  }

  // The start page's origin and, once told, the backend's.
  NavigationRules rules() const {
    NavigationRules rules{{kStartOrigin}};
    if (auto backend = options_.backend ? options_.backend->get() : std::nullopt)
      rules.allowed_origins.push_back(*backend);
    return rules;
  }

  void went_elsewhere(const std::string& url) {
    // Cut: the address comes from the backend, the status line is one line.
    last_failure_ = options_.texts.went_elsewhere + "（" + url.substr(0, 200) + "）";
    apply(watch_.give_up());
  }

  void apply(const HandoverWatch::Step& step) {
    const auto applied = ++steps_applied_;
    if (step.gave_up) {
      // Never a blank window or an engine's error page without a word: the
      // start page again, saying what became of the backend's page.
      status_ = options_.texts.page_lost + "：" +
                (last_failure_.empty() ? options_.texts.no_answer : last_failure_);
      last_failure_.clear();
      engine_->schedule_check(std::nullopt);
      // After the engine's callback: the engine stops the load it is deciding
      // on, which would be this one if it were issued here.
      (void)post([](MainWindow& self) { self.engine_->load(self.start_page_); });
      if (on_page_lost_)
        on_page_lost_(*status_);
      return;
    }
    if (step.restart_page_process)
      engine_->restart_page_process();
    // A copy: the engine may report the load's commit before it returns, and
    // the watch then lets go of its target.
    if (step.load) {
      target_loading_ = false;
      engine_->load(std::string(watch_.target()));
    }
    // A step taken meanwhile, for that commit, is the newer word.
    if (applied == steps_applied_)
      engine_->schedule_check(step.due_in);
  }

  const std::string label_{kMainLabel};
  const NowFn now_;
  const Dispatch dispatch_;
  const std::string start_page_; // its absolute address
  const Options options_;
  const std::function<void(const std::string&)> on_page_lost_;
  std::atomic<bool> closed_{false};
  std::mutex post_mutex_; // guards engine_ against its end while others post
  Engine* engine_ = nullptr;

  // UI thread only.
  HandoverWatch watch_{kStartOrigin, now_};
  NavigationGate gate_{now_};
  OutsideOpener opener_;
  ReloadBudget reloads_{now_};
  unsigned long steps_applied_ = 0;
  unsigned long inputs_ = 0;
  std::optional<std::string> status_;
  bool start_page_ready_ = false;
  bool target_loading_ = false;    // the top frame's load is the watched page's
  bool showing_start_page_ = true; // the window opens on it
  std::string last_failure_;       // why the watched page's last load failed
};

// The last line, through the stream that never waits, and an end that runs no
// clean-up under threads still running.
[[noreturn]] void exit_with_line(std::string_view line, int code) {
  platform::use_binary_stderr();
  std::fprintf(platform::line_stream(), "%.*s\n", static_cast<int>(line.size()), line.data());
  platform::drain_line_stream(platform::kExitLineDrain);
  std::_Exit(code);
}

} // namespace

void open_with_desktop(const std::string& url) {
  (void)platform::open_with_default_handler(url);
}

int run_with_engine(const EngineFactory& make, Options options, Hooks hooks, NowFn now,
                    OutsideOpener::OpenFn open) {
  auto window = std::make_shared<MainWindow>(options, hooks, std::move(now), std::move(open));
  auto made = make(*window, options);
  if (!made) {
    exit_with_line(made.error().text, kNoDisplayExitCode);
  }
  std::unique_ptr<Engine> engine = std::move(*made);
  window->attach(*engine);

  // The window is on screen before the engine's start-up, which takes longer.
  if (auto shown = engine->show_frame(options); !shown)
    fatal(options.texts.main_window + ": " + shown.error().text);
  engine->attach_view(options);

  if (hooks.on_ready)
    hooks.on_ready(window);
  const int code = engine->run();

  // The window goes first, so the user sees it close at once; then the exit
  // hook stops what the program started. The engine itself goes last: it keeps
  // termination signals handled until the hook is done.
  engine->close_window();
  window->detach();
  if (hooks.on_exit)
    hooks.on_exit();
  engine.reset();
  return code;
}

void fatal(std::string_view report) {
  exit_with_line(report, kFatalExitCode);
}

} // namespace mx::shell
