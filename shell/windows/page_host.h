// The seam between the Win32 window (the engine: the frame, the loop, the
// hand-off to the UI thread) and what fills its client area. The one host built
// in draws the start page with GDI; a web-engine host plugs in here, its view a
// child of `parent`, handing raw page calls to EngineEvents::page_call.
#pragma once

#include "shell/engine.h"

#include <memory>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace mx::shell::win {

class PageHost {
public:
  virtual ~PageHost() = default;
  // UI thread. Shows `url`; reports what the window shows to `events`.
  virtual void navigate(const std::string& url, EngineEvents& events) = 0;
  virtual void show_status(const std::string& text) = 0;
  virtual void resize(int width, int height) = 0;
  virtual void focus() = 0;
};

// Creates the host for the main window's client area, showing the start page.
Result<std::unique_ptr<PageHost>> create_page_host(HWND parent, const Options& options,
                                                   unsigned dpi);

} // namespace mx::shell::win
