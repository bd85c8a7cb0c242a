// The Win32 window shell: one top-level window per context, a message loop on
// the thread that calls run(), and a queue through which any thread hands work
// to that loop. What fills the window's client area is a PageHost.
#include "shell/shell.h"

#include "platform/error.h"
#include "platform/windows/wide.h"
#include "shell/windows/page_host.h"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace mx::shell {

namespace {

constexpr UINT kRunJobs = WM_APP + 1;
constexpr wchar_t kMainClass[] = L"MarlowixWindow";
constexpr wchar_t kDispatchClass[] = L"MarlowixDispatch";
constexpr WORD kExeIconGroup = 32512;
constexpr int kFatalExitCode = 3;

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

class MainWindow;

} // namespace

// ---- the running application ----------------------------------------------

struct App::Impl {
  Context context;
  std::vector<Plugin> plugins;
  CommandHandler handler;
  std::function<Result<void>(App&)> setup;

  std::mutex state_mu;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state;

  mutable std::mutex windows_mu;
  std::shared_ptr<MainWindow> main;

  // Work handed to the UI thread: queued here, woken by one posted message.
  std::mutex jobs_mu;
  std::deque<std::function<void()>> jobs;
  HWND dispatcher = nullptr;
  bool wake_pending = false;

  // UI thread only, while run() runs.
  App* running = nullptr;
  std::function<void(App&, RunEvent)> on_event;
  bool exiting = false;

  Result<void> post(std::function<void()> job);
  void run_jobs();
  Result<void> start_dispatcher();
  void stop_dispatcher();
  void emit(RunEvent event) {
    if (on_event && running)
      on_event(*running, event);
  }
  void request_exit(int code) {
    if (!exiting) {
      exiting = true;
      emit(RunEvent::ExitRequested);
    }
    PostQuitMessage(code);
  }
};

namespace {

LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunJobs) {
    if (auto* app = reinterpret_cast<App::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      app->run_jobs();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK main_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

thread_local MainWindow* creating = nullptr; // the window CreateWindowExW is making

class MainWindow final : public WebWindow, public std::enable_shared_from_this<MainWindow> {
public:
  MainWindow(std::weak_ptr<App::Impl> app, std::string label)
      : app_(std::move(app)), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  bool closed() const override { return closed_.load(); }

  Result<void> navigate(const std::string& url) override {
    if (auto ok = usable(); !ok)
      return ok;
    if (auto ok = host_->check_navigate(url); !ok)
      return ok;
    return post([self = shared_from_this(), url] {
      if (auto* host = self->live_host())
        host->navigate(url);
    });
  }

  Result<void> eval(const std::string& script) override {
    if (auto ok = usable(); !ok)
      return ok;
    if (auto ok = host_->check_eval(script); !ok)
      return ok;
    return post([self = shared_from_this(), script] {
      if (auto* host = self->live_host())
        host->eval(script);
    });
  }

  Result<void> with_settings(std::function<void(WebViewSettings&)> fn) {
    if (auto ok = usable(); !ok)
      return ok;
    return post([self = shared_from_this(), fn = std::move(fn)] {
      if (auto* host = self->live_host())
        fn(host->settings());
    });
  }

  // UI thread: creates, decorates and shows the window.
  Result<void> create(App::Impl& app) {
    const WindowConfig& cfg = app.context.window;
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
          CreateSolidBrush(RGB(cfg.background.r, cfg.background.g, cfg.background.b));
      wc.lpszClassName = kMainClass;
      return RegisterClassExW(&wc);
    }();
    if (!registered)
      return Error{"could not register the window class"};

    DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    if (!cfg.decorations)
      style = WS_POPUP | WS_CLIPCHILDREN | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    if (!cfg.resizable)
      style &= ~static_cast<DWORD>(WS_THICKFRAME);
    if (!cfg.maximizable)
      style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!cfg.minimizable)
      style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    DWORD ex_style = 0;
    if (cfg.always_on_top)
      ex_style |= WS_EX_TOPMOST;
    if (cfg.skip_taskbar)
      ex_style |= WS_EX_TOOLWINDOW;

    // The size is the client area's, in logical pixels; the frame comes on top.
    const unsigned dpi = system_dpi();
    RECT frame{0, 0, static_cast<LONG>(std::lround(cfg.width * dpi / 96.0)),
               static_cast<LONG>(std::lround(cfg.height * dpi / 96.0))};
    AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    outer_ = SIZE{width, height};
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (cfg.center) {
      // Centred on the primary screen, not its work area, even when larger.
      x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
      y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    }

    creating = this;
    HWND made = CreateWindowExW(ex_style, kMainClass, platform::win::widen(cfg.title).c_str(),
                                style, x, y, width, height, nullptr, nullptr, inst, this);
    creating = nullptr;
    if (!made)
      return platform::last_error();

    icon_ = icon_from_rgba(app.context.window_icon);
    if (icon_) {
      SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
      SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    }
    if (cfg.theme == Theme::Dark)
      use_dark_frame(hwnd_);

    auto host =
        win::create_page_host(hwnd_, win::PageHostEnv{app.context, app.plugins, app.handler, dpi});
    if (!host) {
      DestroyWindow(hwnd_);
      return host.error();
    }
    host_ = std::move(*host);

    if (cfg.visible) {
      ShowWindow(hwnd_, cfg.maximized ? SW_SHOWMAXIMIZED
                                      : (cfg.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE));
      UpdateWindow(hwnd_);
      if (cfg.focus)
        SetForegroundWindow(hwnd_);
    }
    return {};
  }

  // UI thread.
  void destroy() {
    if (HWND hwnd = hwnd_.load())
      DestroyWindow(hwnd);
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
      closed_.store(true);
      hwnd_.store(nullptr);
      // The last window is gone: the loop ends with the ordinary exit code.
      if (auto app = app_.lock(); app && !app->exiting)
        app->request_exit(0);
      return 0;
    case WM_NCDESTROY:
      if (icon_)
        DestroyIcon(icon_);
      icon_ = nullptr;
      break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void attach(HWND hwnd) { hwnd_.store(hwnd); }

private:
  Result<void> usable() const {
    if (!host_)
      return Error{"the window \"" + label_ + "\" shows no page"};
    if (!hwnd_.load())
      return Error{"the window \"" + label_ + "\" is closed"};
    return {};
  }

  Result<void> post(std::function<void()> job) {
    auto app = app_.lock();
    if (!app)
      return Error{"the application has ended"};
    return app->post(std::move(job));
  }

  win::PageHost* live_host() const { return hwnd_.load() ? host_.get() : nullptr; }

  std::weak_ptr<App::Impl> app_;
  std::string label_;
  std::atomic<HWND> hwnd_{nullptr};
  std::atomic<bool> closed_{false};
  // Set on the UI thread before the window is handed out, never replaced: other
  // threads only call its const checks.
  std::unique_ptr<win::PageHost> host_;
  HICON icon_ = nullptr;
  SIZE outer_{0, 0}; // the frame size asked for at creation
};

LRESULT CALLBACK main_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!window && creating) {
    // WM_GETMINMAXINFO comes before WM_NCCREATE, so the window is known from here.
    window = creating;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    window->attach(hwnd);
  }
  if (window)
    return window->handle(hwnd, msg, wp, lp);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

Result<void> App::Impl::post(std::function<void()> job) {
  std::lock_guard lock(jobs_mu);
  if (!dispatcher)
    return Error{"the window shell is not running"};
  jobs.push_back(std::move(job));
  if (!wake_pending) {
    // The queue was empty, so this job is the only one to take back on failure.
    if (!PostMessageW(dispatcher, kRunJobs, 0, 0)) {
      jobs.pop_back();
      return platform::last_error();
    }
    wake_pending = true;
  }
  return {};
}

void App::Impl::run_jobs() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(jobs_mu);
      if (jobs.empty()) {
        wake_pending = false;
        return;
      }
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    job();
  }
}

Result<void> App::Impl::start_dispatcher() {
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
  HWND hwnd =
      CreateWindowExW(0, kDispatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, nullptr);
  if (!hwnd)
    return platform::last_error();
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  std::lock_guard lock(jobs_mu);
  dispatcher = hwnd;
  return {};
}

void App::Impl::stop_dispatcher() {
  HWND hwnd = nullptr;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(jobs_mu);
    hwnd = dispatcher;
    dispatcher = nullptr;
    dropped.swap(jobs);
    wake_pending = false;
  }
  if (hwnd)
    DestroyWindow(hwnd);
}

void App::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(impl_->state_mu);
  impl_->state.try_emplace(type, std::move(value)); // the first value of a type stays
}

std::shared_ptr<void> App::state_any(std::type_index type) const {
  std::lock_guard lock(impl_->state_mu);
  auto it = impl_->state.find(type);
  return it == impl_->state.end() ? nullptr : it->second;
}

std::shared_ptr<WebWindow> App::get_window(std::string_view label) const {
  std::lock_guard lock(impl_->windows_mu);
  if (impl_->main && impl_->main->label() == label)
    return impl_->main;
  return nullptr;
}

Result<void> App::with_webview(std::string_view label,
                               std::function<void(WebViewSettings&)> fn) const {
  std::shared_ptr<MainWindow> window;
  {
    std::lock_guard lock(impl_->windows_mu);
    if (impl_->main && impl_->main->label() == label)
      window = impl_->main;
  }
  if (!window)
    return Error{"no window labelled \"" + std::string(label) + "\""};
  return window->with_settings(std::move(fn));
}

void App::exit(int code) const {
  std::weak_ptr<Impl> weak = impl_;
  (void)impl_->post([weak, code] {
    if (auto app = weak.lock())
      app->request_exit(code);
  });
}

int App::run(std::function<void(App&, RunEvent)> on_event) {
  Impl& app = *impl_;
  app.on_event = std::move(on_event);
  app.running = this;
  become_dpi_aware();
  // The UI thread is a single-threaded apartment, as shell hand-offs and web
  // engines expect.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  if (auto started = app.start_dispatcher(); !started)
    fatal("the window shell could not start: " + started.error().text);

  if (app.context.window.create) {
    auto window = std::make_shared<MainWindow>(impl_, app.context.window.label);
    if (auto created = window->create(app); !created)
      fatal("could not create the window \"" + app.context.window.label +
            "\": " + created.error().text);
    std::lock_guard lock(app.windows_mu);
    app.main = std::move(window);
  }

  if (app.setup)
    if (auto ok = app.setup(*this); !ok)
      fatal("the setup hook failed: " + ok.error().text);
  app.emit(RunEvent::Ready);

  int code = 0;
  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) {
      code = 1;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  app.exiting = true;
  if (auto window = std::static_pointer_cast<MainWindow>(get_window(app.context.window.label)))
    window->destroy();
  app.stop_dispatcher(); // from here on, requests from other threads fail
  app.emit(RunEvent::Exit);
  app.running = nullptr;
  app.on_event = nullptr;
  if (SUCCEEDED(com))
    CoUninitialize();
  return code;
}

// ---- building ---------------------------------------------------------------

Result<App> Builder::build(Context context) {
  if (context.window.create && context.window.label.empty())
    return Error{"the window has no label"};
  if (context.window.width <= 0 || context.window.height <= 0)
    return Error{"the window has no size"};
  auto impl = std::make_shared<App::Impl>();
  impl->context = std::move(context);
  // Kept for an engine host; the drawn start page makes no page calls.
  impl->plugins = std::move(plugins_);
  impl->handler = std::move(handler_);
  impl->setup = std::move(setup_);
  return App(std::move(impl));
}

// ---- fatal stop -----------------------------------------------------------------

void fatal(std::string_view report) {
  std::string line(report);
  line.push_back('\n');
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err && err != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  TerminateProcess(GetCurrentProcess(), kFatalExitCode);
  ExitProcess(kFatalExitCode); // not reached
}

} // namespace mx::shell
