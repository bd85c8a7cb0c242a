// The Win32 engine: one top-level window, a message loop on the thread that
// calls run(), and a queue through which any thread hands work to that loop.
// What fills the window's client area is a PageHost.
#include "shell/engine.h"

#include "platform/error.h"
#include "platform/windows/wide.h"
#include "shell/windows/page_host.h"
#include "shell/windows/placement.h"

#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <vector>

namespace mx::shell::win {

namespace {

constexpr UINT kRunJobs = WM_APP + 1;
constexpr UINT_PTR kCheckTimer = 1;
constexpr wchar_t kMainClass[] = L"MarlowixWindow";
constexpr wchar_t kDispatchClass[] = L"MarlowixDispatch";
constexpr WORD kExeIconGroup = 32512;

template <class Fn> Fn proc_address(HMODULE module, const char* name) {
  if (!module)
    return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// System-DPI awareness: the window is laid out once at the system DPI, which the
// scaling below relies on (an unaware process would be told 96 and stretched).
void become_dpi_aware() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  if (auto set_context = proc_address<SetContextFn>(user32, "SetProcessDpiAwarenessContext")) {
    const auto system_aware = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-2));
    if (set_context(system_aware))
      return;
  }
  SetProcessDPIAware();
}

unsigned system_dpi() {
  using GetDpiFn = UINT(WINAPI*)();
  if (auto get_dpi = proc_address<GetDpiFn>(GetModuleHandleW(L"user32.dll"), "GetDpiForSystem"))
    if (const UINT dpi = get_dpi(); dpi > 0)
      return dpi;
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
  if (dc)
    ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

// A dark title bar where the desktop window manager offers one; nothing otherwise.
void use_dark_frame(HWND hwnd) {
  HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!dwm)
    return;
  using SetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  if (auto set_attribute = proc_address<SetAttributeFn>(dwm, "DwmSetWindowAttribute")) {
    const BOOL on = TRUE;
    // 20 is DWMWA_USE_IMMERSIVE_DARK_MODE; builds before 20H1 knew it as 19.
    if (FAILED(set_attribute(hwnd, 20, &on, sizeof on)))
      set_attribute(hwnd, 19, &on, sizeof on);
  }
  FreeLibrary(dwm);
}

// An icon from rows of R G B A, top row first.
HICON icon_from_rgba(const Icon& icon) {
  const std::size_t w = icon.width, h = icon.height;
  if (w == 0 || h == 0 || icon.rgba.size() != w * h * 4)
    return nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = static_cast<LONG>(w);
  bi.bmiHeader.biHeight = -static_cast<LONG>(h); // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!colour)
    return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < w * h; ++i) {
    out[i * 4 + 0] = icon.rgba[i * 4 + 2];
    out[i * 4 + 1] = icon.rgba[i * 4 + 1];
    out[i * 4 + 2] = icon.rgba[i * 4 + 0];
    out[i * 4 + 3] = icon.rgba[i * 4 + 3];
  }
  // The alpha channel decides; an all-zero mask keeps every pixel.
  std::vector<std::uint8_t> zeros((w + 15) / 16 * 2 * h, 0);
  HBITMAP mask = CreateBitmap(static_cast<int>(w), static_cast<int>(h), 1, 1, zeros.data());
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON result = mask ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask)
    DeleteObject(mask);
  return result;
}

HICON exe_icon(int size_metric_x, int size_metric_y) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kExeIconGroup),
                                       IMAGE_ICON, GetSystemMetrics(size_metric_x),
                                       GetSystemMetrics(size_metric_y), LR_DEFAULTCOLOR));
}

class WinEngine;
thread_local WinEngine* creating = nullptr; // the engine whose window CreateWindowExW is making

LRESULT CALLBACK main_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

class WinEngine final : public Engine {
public:
  explicit WinEngine(EngineEvents& events) : events_(events) {}

  Result<void> start() {
    become_dpi_aware();
    // The UI thread is a single-threaded apartment, as shell hand-offs and web
    // engines expect.
    com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HINSTANCE inst = GetModuleHandleW(nullptr);
    static const ATOM registered = [&] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = dispatch_proc;
      wc.hInstance = inst;
      wc.lpszClassName = kDispatchClass;
      return RegisterClassExW(&wc);
    }();
    if (!registered)
      return Error{"could not register the dispatch window class"};
    // A message-only window: its messages are still delivered while a modal loop
    // (moving or sizing the main window) runs, unlike thread messages.
    HWND hwnd = CreateWindowExW(0, kDispatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst,
                                nullptr);
    if (!hwnd)
      return platform::last_error();
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    std::lock_guard lock(jobs_mu_);
    dispatcher_ = hwnd;
    return {};
  }

  ~WinEngine() override {
    close_window();
    HWND hwnd = nullptr;
    {
      std::lock_guard lock(jobs_mu_);
      hwnd = dispatcher_;
      dispatcher_ = nullptr;
      jobs_.clear();
    }
    if (hwnd)
      DestroyWindow(hwnd);
    if (SUCCEEDED(com_))
      CoUninitialize();
  }

  Result<void> show_frame(const Options& options) override {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    static const ATOM registered = [&] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.style = CS_HREDRAW | CS_VREDRAW;
      wc.lpfnWndProc = main_proc;
      wc.hInstance = inst;
      wc.hIcon = exe_icon(SM_CXICON, SM_CYICON);
      wc.hIconSm = exe_icon(SM_CXSMICON, SM_CYSMICON);
      wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      wc.hbrBackground =
          CreateSolidBrush(RGB(options.background.r, options.background.g, options.background.b));
      wc.lpszClassName = kMainClass;
      return RegisterClassExW(&wc);
    }();
    if (!registered)
      return Error{"could not register the window class"};

    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // The size is the client area's, in logical pixels; the frame comes on top.
    dpi_ = system_dpi();
    RECT frame{0, 0, static_cast<LONG>(std::lround(options.width * dpi_ / 96.0)),
               static_cast<LONG>(std::lround(options.height * dpi_ / 96.0))};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    outer_ = SIZE{width, height};
    // Centred on the primary screen, not its work area, even when larger.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;

    creating = this;
    HWND made = CreateWindowExW(0, kMainClass, platform::win::widen(options.title).c_str(), style,
                                x, y, width, height, nullptr, nullptr, inst, nullptr);
    creating = nullptr;
    if (!made)
      return platform::last_error();

    icon_ = icon_from_rgba(options.icon);
    if (icon_) {
      SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
      SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    }
    use_dark_frame(hwnd_);
    // As the user left it, unless it is gone from every monitor.
    int show = SW_SHOWNORMAL;
    if (auto file = geometry_file(options.profile_id)) {
      geometry_file_ = *file;
      if (auto placed = restore_placement(hwnd_, load_geometry(*file)))
        show = *placed;
    }
    ShowWindow(hwnd_, show);
    UpdateWindow(hwnd_);
    SetForegroundWindow(hwnd_);
    return {};
  }

  void attach_view(const Options& options) override {
    if (!hwnd_)
      return;
    auto host = create_page_host(hwnd_, options, dpi_);
    if (!host)
      return; // the frame stays in its colour; the status cannot be shown
    host_ = std::move(*host);
    RECT rc{};
    GetClientRect(hwnd_, &rc);
    host_->resize(rc.right, rc.bottom);
    events_.committed(kStartOrigin + options.start_page.key);
    events_.start_page_ready();
  }

  void post(std::function<void()> job) override {
    std::lock_guard lock(jobs_mu_);
    if (!dispatcher_)
      return;
    jobs_.push_back(std::move(job));
    if (!wake_pending_) {
      // The queue was empty, so this job is the only one to take back on failure.
      if (!PostMessageW(dispatcher_, kRunJobs, 0, 0)) {
        jobs_.pop_back();
        return;
      }
      wake_pending_ = true;
    }
  }

  void load(const std::string& url) override {
    if (host_)
      host_->navigate(url, events_);
  }

  void show_status(const std::string& text) override {
    if (host_)
      host_->show_status(text);
  }

  // A later start finds the window by its class and brings it forward itself.
  void present(const std::string&) override {}

  // The drawn page has no page process to reload, restart or lose.
  void reload() override {}
  bool page_process_responsive() override { return true; }
  void restart_page_process() override {}

  void schedule_check(std::optional<Clock::duration> after) override {
    HWND hwnd = dispatcher_;
    if (!hwnd)
      return;
    KillTimer(hwnd, kCheckTimer);
    if (!after)
      return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*after).count();
    SetTimer(hwnd, kCheckTimer, static_cast<UINT>(std::max<long long>(ms, USER_TIMER_MINIMUM)),
             nullptr);
  }

  int run() override {
    if (quitting_)
      return exit_code_;
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return got == 0 ? static_cast<int>(msg.wParam) : 1;
  }

  void quit(int code) override {
    if (quitting_)
      return;
    quitting_ = true;
    exit_code_ = code;
    PostQuitMessage(code);
  }

  void close_window() override {
    if (hwnd_)
      DestroyWindow(hwnd_);
  }

  void attach(HWND hwnd) { hwnd_ = hwnd; }

  void run_jobs() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(jobs_mu_);
        if (jobs_.empty()) {
          wake_pending_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  void check_due() {
    KillTimer(dispatcher_, kCheckTimer);
    events_.check_due();
  }

  LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_SIZE:
      if (host_)
        host_->resize(LOWORD(lp), HIWORD(lp));
      return 0;
    case WM_GETMINMAXINFO: {
      // No maximum size: a window larger than the screen keeps its size instead
      // of being cut down to the default tracking limit.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lp);
      limits->ptMaxTrackSize.x = std::max(limits->ptMaxTrackSize.x, outer_.cx);
      limits->ptMaxTrackSize.y = std::max(limits->ptMaxTrackSize.y, outer_.cy);
      return 0;
    }
    case WM_SETFOCUS:
      if (host_)
        host_->focus();
      return 0;
    case WM_DESTROY:
      // Every end of the window: the user's close, the program's, a signal's.
      if (!geometry_file_.empty())
        if (auto placement = read_placement(hwnd))
          (void)save_geometry(geometry_file_, *placement);
      hwnd_ = nullptr;
      host_.reset();
      events_.window_closed();
      return 0;
    case WM_NCDESTROY:
      if (icon_)
        DestroyIcon(icon_);
      icon_ = nullptr;
      break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

private:
  EngineEvents& events_;
  std::string geometry_file_; // empty: the state folder cannot be had
  HRESULT com_ = E_FAIL;
  HWND hwnd_ = nullptr; // UI thread only
  std::unique_ptr<PageHost> host_;
  HICON icon_ = nullptr;
  SIZE outer_{0, 0}; // the frame size asked for at creation
  unsigned dpi_ = 96;
  bool quitting_ = false;
  int exit_code_ = 0;

  // Work handed to the UI thread: queued here, woken by one posted message.
  std::mutex jobs_mu_;
  std::deque<std::function<void()>> jobs_;
  HWND dispatcher_ = nullptr;
  bool wake_pending_ = false;
};

LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* engine = reinterpret_cast<WinEngine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (engine && msg == kRunJobs) {
    engine->run_jobs();
    return 0;
  }
  if (engine && msg == WM_TIMER && wp == kCheckTimer) {
    engine->check_due();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK main_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* engine = reinterpret_cast<WinEngine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!engine && creating) {
    // WM_GETMINMAXINFO comes before WM_NCCREATE, so the window is known from here.
    engine = creating;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(engine));
    engine->attach(hwnd);
  }
  if (engine)
    return engine->handle(hwnd, msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

} // namespace mx::shell::win

namespace mx::shell {

Result<std::unique_ptr<Engine>> make_engine(EngineEvents& events, const Options&) {
  auto engine = std::make_unique<win::WinEngine>(events);
  if (auto started = engine->start(); !started)
    return started.error();
  return std::unique_ptr<Engine>(std::move(engine));
}

// No engine host yet: the start page host opens the backend's address in the
// desktop's browser.
bool window_shows_pages() {
  return false;
}

} // namespace mx::shell
