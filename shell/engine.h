// The narrow host an engine implements under the portable shell (shell.cpp).
// Internal to shell/: the program sees only shell.h.
#pragma once

#include "platform/result.h"
#include "shell/dispatch.h"
#include "shell/page_watch.h"
#include "shell/shell.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mx::shell {

// What an engine reports to the portable half, always on the UI thread.
class EngineEvents {
public:
  virtual ~EngineEvents() = default;
  virtual void page_call(PageCall call) = 0;
  // A page of `origin` committed in the top frame.
  virtual void committed(const std::string& origin) = 0;
  // A top-frame load of `origin` failed. True: keep what the window shows.
  virtual bool load_failed(const std::string& origin, bool cancelled) = 0;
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

  // "scheme://host[:port]" as this engine reports a page's origin; relative
  // addresses name the start page's assets.
  virtual std::string origin_of(const std::string& url) const = 0;

  // UI thread. The frame first, on screen in its background colour; then the
  // view, its page scripts (top frame, document start) and the start page's load.
  virtual Result<void> show_frame(const Options& options) = 0;
  virtual void attach_view(const Options& options, const std::vector<std::string>& scripts) = 0;

  // Any thread: runs `fn` on the UI thread, never waits for it.
  virtual void post(std::function<void()> fn) = 0;

  // UI thread.
  virtual void load(const std::string& url) = 0;
  virtual void show_status(const std::string& text) = 0; // once the start page is ready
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

// shell::run over the engine `make` makes: the portable run, open to tests.
int run_with_engine(const EngineFactory& make, Options options, Hooks hooks);

} // namespace mx::shell
