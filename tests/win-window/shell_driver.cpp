// Runs the Win32 window shell the way the launcher does, from a context built
// by hand, and drives it from another thread as the backend supervisor would.
//
//   mx_shell_driver.exe ACTIONS_FILE
//
// ACTIONS_FILE holds one action per line (UTF-8), run in order on a thread that
// the setup hook starts:
//   eval <script>       window "main" -> eval; prints "eval ok" / "eval error: ..."
//   navigate <url>      window "main" -> navigate; prints "navigate ok" / "navigate error: ..."
//   flood <threads> <n> that many threads each evaluate n status scripts at once;
//                       prints "flood <accepted>/<asked>"
//   wait <ms>           sleeps
//   exit <code>         App::exit(code) from this thread
//   fatal <text>        shell::fatal(text) from this thread
// Everything the shell does for the program is printed on stdout, one line each.
#include "shell/shell.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::mutex out_mu;

void say(const std::string& line) {
  std::lock_guard lock(out_mu);
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

std::string outcome(const mx::Result<void>& r) {
  return r ? "ok" : "error: " + r.error().text;
}

// A 32 x 32 picture whose red and blue differ everywhere, so a swapped channel
// order shows: left half opaque red-ish, right half half-transparent blue-ish.
std::vector<std::uint8_t> test_icon() {
  std::vector<std::uint8_t> rgba(32 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = &rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
      if (x < 16) {
        p[0] = 0xd0, p[1] = 0x20, p[2] = 0x10, p[3] = 0xff;
      } else {
        p[0] = 0x10, p[1] = 0x40, p[2] = 0xe0, p[3] = 0x80;
      }
    }
  return rgba;
}

const char kIndexHtml[] = "<!doctype html>\r\n<html lang=\"zh-CN\">\r\n<head>\r\n"
                          "<meta charset=\"UTF-8\">\r\n<title>Marlowix</title>\r\n</head>\r\n"
                          "<body>\r\n<main>\r\n<h1>Marlowix</h1>\r\n"
                          "<p id=\"status\">程序正在启动</p>\r\n</main>\r\n</body>\r\n</html>\r\n";

// The class icons come from the executable's icon group (icon handles are the
// owning process's, so this is looked at here rather than from the probe).
void say_class_icons(HWND main) {
  for (auto [name, index] :
       {std::pair{"class-icon", GCLP_HICON}, std::pair{"class-icon-small", GCLP_HICONSM}}) {
    ICONINFO info{};
    BITMAP bm{};
    auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(main, index));
    if (icon && GetIconInfo(icon, &info) &&
        GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm))
      say(std::string(name) + " " + std::to_string(bm.bmWidth) + " " + std::to_string(bm.bmHeight));
    else
      say(std::string(name) + " none");
    if (info.hbmColor)
      DeleteObject(info.hbmColor);
    if (info.hbmMask)
      DeleteObject(info.hbmMask);
  }
}

struct Marker {
  std::string text;
};

struct Action {
  std::string verb, arg;
};

std::vector<Action> read_actions(const char* path) {
  std::vector<Action> actions;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      continue;
    const auto space = line.find(' ');
    actions.push_back(
        {line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1)});
  }
  return actions;
}

void drive(mx::shell::App app, std::shared_ptr<mx::shell::WebWindow> window,
           std::vector<Action> actions) {
  if (auto marker = app.state<Marker>())
    say("state " + marker->text);
  for (const auto& a : actions) {
    if (a.verb == "eval")
      say("eval " + outcome(window->eval(a.arg)));
    else if (a.verb == "navigate")
      say("navigate " + outcome(window->navigate(a.arg)));
    else if (a.verb == "flood") {
      const int threads = std::stoi(a.arg);
      const int each = std::stoi(a.arg.substr(a.arg.find(' ') + 1));
      std::atomic<int> accepted{0};
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
          for (int k = 0; k < each; ++k)
            if (window->eval("window.setStatus(\"flood " + std::to_string(t) + "/" +
                             std::to_string(k) + "\")"))
              ++accepted;
        });
      for (auto& th : pool)
        th.join();
      say("flood " + std::to_string(accepted.load()) + "/" + std::to_string(threads * each));
    } else if (a.verb == "wait")
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(a.arg)));
    else if (a.verb == "exit")
      app.exit(std::stoi(a.arg));
    else if (a.verb == "fatal")
      mx::shell::fatal(a.arg);
    else
      say("unknown action " + a.verb);
  }
  say("actions done");
}

} // namespace

int main(int argc, char** argv) {
  auto actions = argc > 1 ? read_actions(argv[1]) : std::vector<Action>{};
  static const std::vector<std::uint8_t> icon = test_icon();

  mx::shell::Context ctx;
  ctx.identity.product_name = "Marlowix";
  ctx.identity.identifier = "com.marlowix.desktop";
  ctx.window.label = "main";
  ctx.window.title = "Marlowix";
  ctx.window.url = "index.html";
  ctx.window.width = 1080;
  ctx.window.height = 800;
  ctx.window.center = true;
  ctx.window.theme = mx::shell::Theme::Dark;
  ctx.window.background = {54, 54, 54, 255};
  ctx.window_icon = {32, 32, icon};
  ctx.assets.push_back(
      {"/index.html",
       "text/html",
       {reinterpret_cast<const std::uint8_t*>(kIndexHtml), sizeof kIndexHtml - 1}});

  mx::shell::Builder builder;
  builder.invoke_handler([](mx::shell::Invoke&) { return false; });
  builder.setup([actions](mx::shell::App& app) -> mx::Result<void> {
    app.manage(std::make_shared<Marker>(Marker{"slot registered"}));
    say(std::string("setup other window ") + (app.get_window("other") ? "found" : "absent"));
    auto window = app.get_window("main");
    if (!window)
      mx::shell::fatal("主窗口");
    say("setup window " + window->label());
    auto delivered = app.with_webview("main", [](mx::shell::WebViewSettings& s) {
      say("settings context-menus " + outcome(s.set_default_context_menus_enabled(false)) +
          ", dev-tools " + outcome(s.set_dev_tools_enabled(false)) + ", status-bar " +
          outcome(s.set_status_bar_enabled(false)) + ", accelerator-keys " +
          outcome(s.set_browser_accelerator_keys_enabled(false)));
    });
    say("with_webview " + outcome(delivered));
    say_class_icons(FindWindowW(nullptr, L"Marlowix"));
    std::thread(drive, app, window, actions).detach();
    return {};
  });

  auto app = builder.build(std::move(ctx));
  if (!app) {
    say("build error: " + app.error().text);
    return 2;
  }
  const int code = app->run([](mx::shell::App&, mx::shell::RunEvent e) {
    switch (e) {
    case mx::shell::RunEvent::Ready:
      say("event Ready");
      break;
    case mx::shell::RunEvent::ExitRequested:
      say("event ExitRequested");
      break;
    case mx::shell::RunEvent::Exit:
      say("event Exit");
      break;
    }
  });
  // A request after the loop has ended must be refused, not lost silently.
  if (auto window = app->get_window("main"))
    say("eval after run " + outcome(window->eval("window.setStatus(\"late\")")));
  say("run returned " + std::to_string(code));
  return code;
}
