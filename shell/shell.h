// The window shell: one window showing a compiled-in start page, then the
// backend's pages. The portable half (shell.cpp) owns the run, page-call
// dispatch, the navigation rules and the hand-over watch; an engine (gtk/,
// windows/) shows the frame and the view.
#pragma once

#include "shell/backend_origin.h"
#include "shell/download_strip.h"
#include "shell/opener.h"
#include "shell/page_call.h"
#include "shell/web_window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace mx::shell {

// The one window's label, as the access policy knows it.
inline constexpr std::string_view kMainLabel = "main";

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Icon {
  unsigned width = 0, height = 0;
  std::span<const std::uint8_t> rgba; // rows top to bottom, R G B A
};

// The compiled-in start page, answered at its key ("/index.html").
struct Asset {
  std::string key;
  std::string mime;
  std::span<const std::uint8_t> bytes;
};

// The words the window says, told by the program.
struct Texts {
  // The status when the backend's page cannot be shown: "<page_lost>：<why>",
  // the engine's reason, `no_answer`, or "<went_elsewhere>（<address>）" when
  // its load went where the window does not go.
  std::string page_lost, no_answer, went_elsewhere;
  // No display: "<no_display>（DISPLAY=<value>）", or `display_unset` in the brackets.
  std::string no_display, display_unset;
  std::string main_window; // "<main_window>: <why>" when the window cannot be shown
  // Windows, no web engine: the start page's first status, and what became of
  // an address: "<opened><url>", "<not_opened><url>：<why>".
  std::string starting, opened, not_opened;
  DownloadTexts downloads; // the GTK engine's downloads: the strip, the dialogs
  // The GTK engine's question when a page asks before it is left: text, buttons.
  struct Leave {
    std::string question, stay, leave;
  } leave;
};

// What the program sets; everything else is the shell's fixed behaviour: a dark
// frame, centred, no context menu, no developer tools, no browser keys, a
// persistent profile.
struct Options {
  std::string program_name; // the Linux window class follows it ("marlowix")
  std::string profile_id;   // names the browsing profile's folder
  std::string title;
  int width = 1080, height = 800; // the client area, in logical pixels
  Rgba background{54, 54, 54, 255};
  Icon icon;
  Asset start_page;
  Texts texts;

  // The one origin besides the start page's that the window shows, once told.
  std::shared_ptr<const BackendOrigin> backend;
  std::shared_ptr<const AccessPolicy> policy; // none: every page call is refused
  UrlFilter opener_allows;                    // addresses the opener may open
  CommandHandler commands;                    // the program's own page commands
};

struct Hooks {
  // Once, on the UI thread, after the window and its view exist and the start
  // page is loading.
  std::function<void(std::shared_ptr<WebWindow> main)> on_ready;
  // Once, on the UI thread, after the loop has ended and the window is gone.
  std::function<void()> on_exit;
  // On the UI thread, each time the window gave up on the backend's page and
  // went back to the start page; `status` is what the start page says.
  std::function<void(const std::string& status)> on_page_lost;
};

// Shows the window and runs the loop until the window closes or a termination
// signal (SIGTERM, SIGINT, SIGHUP) comes; returns the loop's exit code. A display
// that cannot be opened is reported on standard error and ends the process with
// kNoDisplayExitCode.
int run(Options options, Hooks hooks);

// Whether this build's window shows the backend's pages itself; false where
// their address goes to the desktop's browser instead.
bool window_shows_pages();

inline constexpr int kNoDisplayExitCode = 1;
inline constexpr int kFatalExitCode = 3;

// Writes `report` to standard error and ends the process at once with
// kFatalExitCode, running no clean-up: no hook runs, nothing is stopped.
[[noreturn]] void fatal(std::string_view report);

} // namespace mx::shell
