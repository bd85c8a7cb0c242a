// Runs the Win32 window shell the way the launcher does, from options built by
// hand, and drives it from another thread as the backend supervisor would.
//
//   mx_shell_driver.exe ACTIONS_FILE
//
// ACTIONS_FILE holds one action per line (UTF-8), run in order on a thread that
// the ready hook starts:
//   status <JSON string> the window's status; prints "status ok" / "status error: ..."
//   navigate <url>       prints "navigate ok" / "navigate error: ..."
//   flood <threads> <n>  that many threads each send n statuses at once;
//                        prints "flood <accepted>/<asked>"
//   wait <ms>            sleeps
//   fatal <text>         shell::fatal(text) from this thread
// Everything the shell does for the program is printed on stdout, one line each.
#include "app/identity.h"
#include "platform/json.h"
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

void drive(std::shared_ptr<mx::shell::WebWindow> window, std::vector<Action> actions) {
  for (const auto& a : actions) {
    if (a.verb == "status") {
      auto text = mx::parse_json_string(a.arg);
      if (!text)
        say("status error: not a JSON string");
      else
        say("status " + outcome(window->show_status(text->text)));
    } else if (a.verb == "navigate")
      say("navigate " + outcome(window->navigate(a.arg)));
    else if (a.verb == "flood") {
      const int threads = std::stoi(a.arg);
      const int each = std::stoi(a.arg.substr(a.arg.find(' ') + 1));
      std::atomic<int> accepted{0};
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
          for (int k = 0; k < each; ++k)
            if (window->show_status("flood " + std::to_string(t) + "/" + std::to_string(k)))
              ++accepted;
        });
      for (auto& th : pool)
        th.join();
      say("flood " + std::to_string(accepted.load()) + "/" + std::to_string(threads * each));
    } else if (a.verb == "wait")
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(a.arg)));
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

  mx::shell::Options options;
  options.program_name = mx::app::kProgramName;
  options.profile_id = mx::app::kProfileId;
  options.title = mx::app::kAppName;
  options.texts = mx::app::shell_texts();
  options.icon = {32, 32, icon};
  options.start_page = {"/index.html",
                        "text/html",
                        {reinterpret_cast<const std::uint8_t*>(kIndexHtml), sizeof kIndexHtml - 1}};

  std::shared_ptr<mx::shell::WebWindow> kept;
  mx::shell::Hooks hooks;
  hooks.on_ready = [&](std::shared_ptr<mx::shell::WebWindow> window) {
    kept = window;
    say("ready window " + window->label());
    say_class_icons(FindWindowW(nullptr, L"Marlowix"));
    std::thread(drive, window, actions).detach();
  };
  hooks.on_exit = [&] {
    say(std::string("exit hook, window ") +
        (FindWindowW(L"MarlowixWindow", nullptr) ? "still there" : "gone"));
  };
  const int code = mx::shell::run(std::move(options), std::move(hooks));
  // A request after the loop has ended must be refused, not lost silently.
  if (kept)
    say("status after run " + outcome(kept->show_status("late")));
  say("run returned " + std::to_string(code));
  return code;
}
