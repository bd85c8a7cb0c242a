// The narrow host an engine implements under the portable shell (shell.cpp).
// Internal to shell/: the program sees only shell.h.
#pragma once

#include "platform/result.h"
#include "shell/dispatch.h"
#include "shell/navigation.h"
#include "shell/page_watch.h"
#include "shell/shell.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mx::shell {

// Where every engine serves the start page: its asset keys are paths under it.
inline constexpr char kStartOrigin[] = "marlowix://localhost";

// What an engine reports to the portable half, always on the UI thread.
class EngineEvents {
public:
  virtual ~EngineEvents() = default;
  virtual void page_call(PageCall call) = 0;
  // The user pressed a button or a key in the view.
  virtual void user_input() = 0;
  // Every navigation, before it goes on; the engine carries the decision out.
  virtual NavigationDecision navigation(const NavigationRequest& request) = 0;
  // The page at `url` committed in the top frame.
  virtual void committed(const std::string& url) = 0;
  // A top-frame load of `url` failed (`reason` says why). True: keep what the
  // window shows, no error page.
  virtual bool load_failed(const std::string& url, bool cancelled, const std::string& reason) = 0;
  // The start page finished loading: it can show a status now.
  virtual void start_page_ready() = 0;
  // The page process ended: crashed, or stopped on purpose by the engine.
  virtual void page_process_ended(bool on_purpose) = 0;
  // The check asked for with Engine::schedule_check is due.
  virtual void check_due() = 0;
  // The window is gone (closed by the user or the engine).
  virtual void window_closed() = 0;
};

class Engine {
public:
  virtual ~Engine() = default; // on the UI thread, after run(); drops posted work

  // UI thread. The frame first, on screen in its background colour; then the
  // view and the start page's load.
  virtual Result<void> show_frame(const Options& options) = 0;
  virtual void attach_view(const Options& options) = 0;

  // Any thread: runs `fn` on the UI thread, never waits for it.
  virtual void post(std::function<void()> fn) = 0;

  // UI thread. Absolute addresses only.
  virtual void load(const std::string& url) = 0;
  virtual void show_status(const std::string& text) = 0; // once the start page is ready
  virtual void present(const std::string& activation_token) = 0;
  virtual void reload() = 0;
  virtual bool page_process_responsive() = 0;
  virtual void restart_page_process() = 0;
  virtual void schedule_check(std::optional<Clock::duration> after) = 0; // replaces the last
  virtual int run() = 0;
  virtual void quit(int code) = 0;
  virtual void close_window() = 0;
};

// Makes an engine reporting to `events`. An error when the display cannot be used.
using EngineFactory =
    std::function<Result<std::unique_ptr<Engine>>(EngineEvents& events, const Options& options)>;

// The engine of this build.
Result<std::unique_ptr<Engine>> make_engine(EngineEvents& events, const Options& options);

// Hands an address to the desktop (platform::open_with_default_handler).
void open_with_desktop(const std::string& url);

// shell::run over the engine `make` makes, with the watches on `now` and the
// desktop's opener `open`: the portable run, open to tests.
int run_with_engine(const EngineFactory& make, Options options, Hooks hooks, NowFn now = Clock::now,
                    OutsideOpener::OpenFn open = open_with_desktop);

} // namespace mx::shell
