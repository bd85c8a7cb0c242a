// The main window's view after its web process dies: a crash (here a SIGKILL
// to the view's own web process) brings the page back, a crash loop is left
// alone after a few reloads, and a process ended through the API stays down.
#include "harness.h"

#include "tests/support/linux/http_fixture.h"

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/types.h>
#include <unistd.h>

namespace mx::test {
namespace {

struct ProcInfo {
  pid_t ppid = 0;
  char state = '?';
  std::string comm;
};

std::optional<ProcInfo> read_proc(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line))
    return std::nullopt;
  // "pid (comm) state ppid ..."; comm may itself hold spaces or parentheses.
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return std::nullopt;
  ProcInfo info;
  info.comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  rest >> info.state >> info.ppid;
  return info;
}

// Live web processes among this test process's own descendants. One view, one
// web process: anything else is a setup this test does not understand.
std::vector<pid_t> own_web_processes() {
  std::vector<std::pair<pid_t, ProcInfo>> all;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* entry = readdir(dir)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end)
        continue;
      if (auto info = read_proc(static_cast<pid_t>(pid)))
        all.emplace_back(static_cast<pid_t>(pid), *info);
    }
    closedir(dir);
  }
  auto descends_from_us = [&](pid_t pid) {
    for (int depth = 0; depth < 8 && pid > 1; ++depth) {
      pid_t parent = 0;
      for (const auto& [p, info] : all)
        if (p == pid)
          parent = info.ppid;
      if (parent == getpid())
        return true;
      pid = parent;
    }
    return false;
  };
  std::vector<pid_t> out;
  for (const auto& [pid, info] : all)
    // The kernel keeps 15 characters of "WebKitWebProcess".
    if (info.comm == "WebKitWebProces" && info.state != 'Z' && descends_from_us(pid))
      out.push_back(pid);
  return out;
}

// Counts what the view reports, connected next to the shell's own handlers.
struct ViewWatch {
  explicit ViewWatch(WebKitWebView* v) : view(v) {
    terminated_id = g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
          static_cast<ViewWatch*>(data)->reasons.push_back(reason);
        }),
        this);
    load_id = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          if (event == WEBKIT_LOAD_STARTED)
            ++static_cast<ViewWatch*>(data)->loads_started;
        }),
        this);
  }
  ~ViewWatch() {
    g_signal_handler_disconnect(view, terminated_id);
    g_signal_handler_disconnect(view, load_id);
  }
  ViewWatch(const ViewWatch&) = delete;
  ViewWatch& operator=(const ViewWatch&) = delete;

  WebKitWebView* view;
  gulong terminated_id = 0;
  gulong load_id = 0;
  std::vector<WebKitWebProcessTerminationReason> reasons;
  int loads_started = 0;
};

// SIGKILLs the view's web process and waits for the view to report it.
::testing::AssertionResult kill_web_process(ViewWatch& watch) {
  const auto pids = own_web_processes();
  if (pids.size() != 1)
    return ::testing::AssertionFailure() << pids.size() << " web processes, want exactly 1";
  const std::size_t before = watch.reasons.size();
  if (kill(pids.front(), SIGKILL) != 0)
    return ::testing::AssertionFailure() << "kill failed";
  if (!spin_until([&] { return watch.reasons.size() > before; }, 10s))
    return ::testing::AssertionFailure() << "no web-process-terminated";
  if (watch.reasons.back() != WEBKIT_WEB_PROCESS_CRASHED)
    return ::testing::AssertionFailure() << "reason " << watch.reasons.back();
  return ::testing::AssertionSuccess();
}

// Long enough for a reload, had one been started, to show.
void settle() {
  spin_until([] { return false; }, 1500ms);
}

// The start page comes back with the status the window keeps, and the window
// still takes requests.
TEST(CrashedPage, ComesBackAndStillTakesStatusAndNavigate) {
  run_app({}, [](Window window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    ASSERT_TRUE(window->show_status("before the crash").ok());
    ASSERT_TRUE(spin_until([&] { return status_text(view) == "\"before the crash\""; }));
    const auto first = own_web_processes();

    ViewWatch watch(view);
    ASSERT_TRUE(kill_web_process(watch));
    // The start page again, from a new process, with the kept status.
    EXPECT_TRUE(wait_for_page(view, kStartUri));
    EXPECT_TRUE(spin_until([&] { return status_text(view) == "\"before the crash\""; }));
    const auto second = own_web_processes();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second, first);

    ASSERT_TRUE(window->show_status("after the crash").ok());
    EXPECT_TRUE(spin_until([&] { return status_text(view) == "\"after the crash\""; }));
    ASSERT_TRUE(window->navigate(std::string(kStartUri) + "?after").ok());
    EXPECT_TRUE(wait_for_page(view, std::string(kStartUri) + "?after"));
    EXPECT_TRUE(spin_until([&] { return status_text(view) == "\"after the crash\""; }));
  });
}

// The engine here crashes on a target=_blank file: link inside our local
// scheme's page; newer engines may not, and then there is nothing to see.
TEST(CrashedPage, ComesBackAfterTheBlankFileLinkCrash) {
  run_app({}, [](Window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    ViewWatch watch(view);
    js(view, "const a = document.createElement('a');"
             "a.href = 'file:///etc/hostname'; a.target = '_blank'; a.textContent = 'file';"
             "document.body.appendChild(a); a.click(); 'clicked'");
    if (!spin_until([&] { return !watch.reasons.empty(); }, 5s))
      GTEST_SKIP() << "this engine does not crash on the link";
    EXPECT_EQ(watch.reasons.front(), WEBKIT_WEB_PROCESS_CRASHED);
    EXPECT_TRUE(wait_for_page(view, kStartUri));
    EXPECT_TRUE(spin_until([&] { return status_text(view) == "\"程序正在启动\""; }));
    EXPECT_EQ(js(view, "document.querySelector('a') === null"), "true");
  });
}

// The page the view showed last comes back, not the one it opened on.
TEST(CrashedPage, ReloadsTheBackendsPage) {
  HttpFixture server(std::map<std::string, std::string>{
      {"/app", "<!doctype html><title>backend page</title><p>hi</p>"}});
  const std::string page = "http://127.0.0.1:" + std::to_string(server.port()) + "/app";
  run_app({}, [&](Window window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    ASSERT_TRUE(window->navigate(page).ok());
    ASSERT_TRUE(wait_for_page(view, page));
    const auto asked = server.requests().size();

    ViewWatch watch(view);
    ASSERT_TRUE(kill_web_process(watch));
    EXPECT_TRUE(spin_until([&] { return server.requests().size() > asked; }));
    EXPECT_TRUE(wait_for_page(view, page));
    EXPECT_EQ(js(view, "document.title"), "\"backend page\"");
  });
}

TEST(CrashedPage, ProcessEndedThroughTheApiIsNotReloaded) {
  run_app({}, [](Window, WebKitWebView* view) {
    ASSERT_TRUE(wait_for_page(view, kStartUri));
    ASSERT_EQ(own_web_processes().size(), 1u);
    ViewWatch watch(view);
    webkit_web_view_terminate_web_process(view);
    ASSERT_TRUE(spin_until([&] { return !watch.reasons.empty(); }, 10s));
    EXPECT_EQ(watch.reasons.front(), WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
    settle();
    EXPECT_EQ(watch.loads_started, 0);
    EXPECT_TRUE(own_web_processes().empty());
  });
}

} // namespace
} // namespace mx::test
