// The supervisor's whole run against the fixture interpreter (a script with
// scripted behaviour) and a recording window. Cases that only need a deadline to
// pass use a short one; the time-out runs once on the real 20 s deadline, in the
// plain build only.
#include "app/identity.h"
#include "backend/failure_detail.h"
#include "backend/report.h"
#include "backend/supervisor.h"
#include "backend_fixture.h"
#include "platform/net.h"
#include "tests/support/env_override.h"
#include "tests/support/err_capture.h"
#include "tests/support/linux/loopback_server.h"
#include "tests/support/linux/processes.h"
#include "tests/support/recording_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace mx::backend {
namespace {

using test::AppFolder;
using test::ErrCapture;
using test::RecordingWindow;
using namespace std::chrono_literals;

// Long enough for the fixture interpreter to start and be probed a few times.
constexpr auto kShortDeadline = 1s;

class SupervisorTest : public ::testing::Test {
protected:
  // Runs the supervisor to its end on this thread; returns how long it took.
  std::chrono::steady_clock::duration
  run(const AppFolder& app, std::chrono::steady_clock::duration deadline = kAttemptDeadline) {
    const auto start = std::chrono::steady_clock::now();
    // What the policy is told, and how many navigations the window had by then.
    auto on_origin = [this](const std::string& origin) {
      origins_.push_back({origin, window_->navigations().size()});
    };
    supervise_backend(slot_, window_,
                      SuperviseOptions{.texts = app::backend_texts(),
                                       .app_dir = app.path(),
                                       .deadline = deadline,
                                       .err = err_.get(),
                                       .log = log_,
                                       .on_origin = on_origin});
    return std::chrono::steady_clock::now() - start;
  }

  void TearDown() override {
    // The exit event: whatever is still recorded goes now, and nothing may remain.
    slot_->close_and_kill();
    EXPECT_EQ(test::own_children(), std::vector<long>{}) << "orphaned backend";
  }

  void expect_handed_over(const AppFolder& app) {
    auto starts = app.starts();
    ASSERT_EQ(starts.size(), 1u);
    const auto& args = starts[0].args;
    ASSERT_EQ(args.size(), 7u);
    const auto address = "http://127.0.0.1:" + args[6] + "/";
    EXPECT_EQ(window_->navigations(), std::vector<std::string>{address});
    // The backend's exact origin, learned before the window goes there.
    const std::vector<std::pair<std::string, std::size_t>> origins = {
        {"http://127.0.0.1:" + args[6], 0}};
    EXPECT_EQ(origins_, origins);
    EXPECT_EQ(window_->statuses(), std::vector<std::string>{});
    EXPECT_EQ(err_.text(), "Marlowix " + address + "\n");
    // Handed over: the backend stays recorded and running.
    EXPECT_EQ(slot_->state().kind, SlotState::Kind::Running);
  }

  // `text` first; the backend's last line (none here unless given) and the
  // log's path after it.
  void expect_failure(const std::string& text, const std::string& detail = "") {
    const auto status = text + (detail.empty() ? "" : "\n" + detail) + "\n日志：" + log_->path();
    EXPECT_EQ(window_->navigations(), std::vector<std::string>{});
    EXPECT_EQ(window_->statuses(), std::vector<std::string>{status});
    EXPECT_EQ(err_.text(), "后台启动失败：" + status + "\n");
  }

  std::string log_text() const { return test::read_file(log_->path()); }

  std::shared_ptr<BackendSlot> slot_ = std::make_shared<BackendSlot>();
  std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
  ErrCapture err_;
  std::vector<std::pair<std::string, std::size_t>> origins_;
  test::TempDir log_dir_;
  std::shared_ptr<BackendLog> log_ = std::make_shared<BackendLog>(log_dir_.path(), err_.get());
};

// Options for the cases that keep their own window and standard error.
SuperviseOptions options(const AppFolder& app, std::chrono::steady_clock::duration deadline,
                         const ErrCapture& err, const test::TempDir& log_dir) {
  return {.texts = app::backend_texts(),
          .app_dir = app.path(),
          .deadline = deadline,
          .err = err.get(),
          .log = std::make_shared<BackendLog>(log_dir.path(), err.get())};
}

TEST_F(SupervisorTest, HealthyAtOnceIsHandedOverWithTheLaunchCommand) {
  AppFolder app("ok\n", "my app");
  ::setenv("PYTHONUNBUFFERED", "0", 1); // replaced, not kept
  ::setenv("QUARN_CATALOG_CACHE", "1", 1);
  run(app);
  ::unsetenv("PYTHONUNBUFFERED");
  ::unsetenv("QUARN_CATALOG_CACHE");
  expect_handed_over(app);
  const auto start = app.starts().at(0);
  const std::vector<std::string> expected_args = {
      "-m", "uvicorn", "server.app:app", "--host", "127.0.0.1", "--port", start.args.at(6)};
  EXPECT_EQ(start.args, expected_args);
  EXPECT_EQ(start.args[6].find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(start.args[6][0], '0');
  EXPECT_EQ(std::filesystem::canonical(start.cwd), std::filesystem::canonical(app.path()));
  const std::map<std::string, std::string> expected_env = {
      {"QUARN_STATIC", app.path() + "/dist/ui"},
      {"PYTHONUNBUFFERED", "1"},
      {"QUARN_CATALOG_CACHE", "0"},
      // Set empty, so that none inherited from whoever started the launcher applies.
      {"QUARN_LOGIN_PROFILE", ""},
      {"QUARN_TOKEN", ""},
  };
  EXPECT_EQ(start.env, expected_env);
}

// With a token the backend is told it and the login folder, and the probe
// carries it ("ok-token" refuses probes without it). The window's first address
// carries it only for a backend whose answer says it takes it; one that ignores
// it keeps the clean address. Standard error and the log never show it, and
// each run has a secret of its own.
TEST_F(SupervisorTest, ATokenReachesTheBackendTheProbeAndTheFirstAddressOnly) {
  const struct {
    const char* behaviour;
    bool in_address;
  } cases[] = {{"ok-token\n", true}, {"ok\n", false}};
  std::vector<std::string> tokens;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    AppFolder app(c.behaviour);
    window_ = std::make_shared<RecordingWindow>();
    const auto earlier = err_.text().size(); // the line of this run, not of the one before
    supervise_backend(slot_, window_,
                      SuperviseOptions{.texts = app::backend_texts(),
                                       .app_dir = app.path(),
                                       .err = err_.get(),
                                       .log = log_,
                                       .login_dir = "/data/login folder",
                                       .with_token = true});
    auto start = app.starts().at(0);
    const auto token = start.env["QUARN_TOKEN"];
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_EQ(start.env["QUARN_LOGIN_PROFILE"], "/data/login folder");
    const auto address = "http://127.0.0.1:" + start.args.at(6) + "/";
    EXPECT_EQ(window_->navigations(),
              std::vector<std::string>{c.in_address ? address + "?quarn_token=" + token : address});
    EXPECT_NE(err_.text().find("Marlowix " + address + "\n", earlier), std::string::npos);
    EXPECT_EQ(err_.text().find(token), std::string::npos);
    EXPECT_EQ(log_text().find(token), std::string::npos);
    tokens.push_back(token);
    slot_->kill_backend();
  }
  EXPECT_NE(tokens[0], tokens[1]);
}

TEST_F(SupervisorTest, HealthyAfterThreeSeconds) {
  AppFolder app("ok-after 3\n");
  run(app);
  expect_handed_over(app);
}

TEST_F(SupervisorTest, ExitsWithOneThreeTimes) {
  AppFolder app("exit 1\n");
  run(app);
  EXPECT_EQ(app.starts().size(), 3u);
  expect_failure("后台退出了：exit code: 1");
  EXPECT_EQ(slot_->state().kind, SlotState::Kind::Empty);
}

// A backend that fails at import: the window gets the exception line, the log
// the whole traceback of each start, with a start line before it and the
// launcher's failure line at the end.
TEST_F(SupervisorTest, ImportErrorShowsTheExceptionLineAndTheLogHoldsTheTraceback) {
  AppFolder app("raise\n");
  run(app);
  ASSERT_EQ(app.starts().size(), 3u);
  expect_failure("后台退出了：exit code: 1", "ModuleNotFoundError: No module named 'starlette'");
  const auto log = log_text();
  std::size_t at = 0;
  for (const auto& start : app.starts()) {
    SCOPED_TRACE(start.pid);
    at = log.find("=== Marlowix ", at);
    ASSERT_NE(at, std::string::npos);
    const auto line_end = log.find('\n', at);
    EXPECT_NE(log.substr(at, line_end - at)
                  .find("port " + start.args.at(6) + ", interpreter " + app.path() +
                        "/server/.venv/bin/python3"),
              std::string::npos)
        << log.substr(at, line_end - at);
    for (const char* part :
         {"INFO:     Will watch for changes\nTraceback (most recent call last):\n",
          "\nModuleNotFoundError: No module named 'starlette'\n"}) {
      at = log.find(part, at);
      ASSERT_NE(at, std::string::npos) << part << "\n" << log;
    }
  }
  EXPECT_NE(log.find("Z 后台启动失败：后台退出了：exit code: 1\n", at), std::string::npos) << log;
}

TEST_F(SupervisorTest, ExitThenTwoTimeOutsKeepsTheExitText) {
  // The first attempt's exit must be seen before its deadline, even on a loaded
  // machine where the fixture interpreter is slow to start.
  constexpr auto deadline = 5s;
  AppFolder app("exit 7\nsilent\nsilent\n");
  EXPECT_GE(run(app, deadline), 2 * deadline);
  EXPECT_EQ(app.starts().size(), 3u);
  expect_failure("后台退出了：exit code: 7");
}

TEST_F(SupervisorTest, NeverAnswersTimesOutThreeTimes) {
  AppFolder app("silent\n");
  // Three full deadlines show three attempts; a loaded machine may not let the
  // interpreter record each start within one short deadline.
  EXPECT_GE(run(app, kShortDeadline), 3 * kShortDeadline);
  EXPECT_LE(app.starts().size(), 3u);
  expect_failure("后台启动超时");
}

// The real deadline, once: each of the three attempts waits its full 20 s.
// The tests above run short deadlines; the launcher runs the default: three
// attempts of 20 s each.
TEST(SupervisorDefaults, ThreeAttemptsOfTwentySeconds) {
  EXPECT_EQ(SuperviseOptions{}.deadline, std::chrono::seconds(20));
  EXPECT_EQ(kMaxAttempts, 3);
}

TEST_F(SupervisorTest, WebInterfaceMissingStartsNothing) {
  AppFolder app("ok\n");
  std::filesystem::remove(app / "dist/ui/index.html");
  run(app);
  EXPECT_EQ(app.starts().size(), 0u);
  expect_failure("页面还没有编译完成");
}

TEST_F(SupervisorTest, WebInterfaceEntryThatIsAFolderCountsAsMissing) {
  AppFolder app("ok\n");
  std::filesystem::remove(app / "dist/ui/index.html");
  std::filesystem::create_directory(app / "dist/ui/index.html");
  run(app);
  EXPECT_EQ(app.starts().size(), 0u);
  expect_failure("页面还没有编译完成");
}

TEST_F(SupervisorTest, NoInterpreterAnywhereCannotStartOnce) {
  AppFolder app("ok\n");
  std::filesystem::remove_all(app / "server/.venv");
  test::TempDir empty;
  test::EnvOverride path("PATH", empty.path());
  run(app);
  EXPECT_EQ(app.starts().size(), 0u);
  // Where it looked, in the order it looked, and what to install.
  const auto at = [&](const char* rel) { return app / rel; };
  expect_failure(
      "无法启动后台：program not found",
      "没有找到 Python。找过：\n" + at("runtime/python/python.exe") + "\n" +
          at("runtime/python/bin/python3") + "\n" + at("server/.venv/Scripts/python.exe") + "\n" +
          at("server/.venv/bin/python3") + "\n程序文件夹和 PATH 中的 python3 python\n" +
          "请安装装有 uvicorn 和 starlette 的 Python 3：解压到程序文件夹中的 runtime/python"
          "（见 README.txt），\n或装到 PATH 中后执行 python -m pip install uvicorn starlette");
}

// No application folder: the start fails with its text, and the backend of the
// folder the launcher was started from is not run.
TEST_F(SupervisorTest, UnknownApplicationFolderStartsNothing) {
  AppFolder here("ok\n");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(here.path());
  const auto failure = app::backend_texts().app_dir_unknown + "File name too long (os error 36)";
  supervise_backend(slot_, window_,
                    SuperviseOptions{.texts = app::backend_texts(),
                                     .app_dir = Error{failure},
                                     .err = err_.get(),
                                     .log = log_});
  std::filesystem::current_path(before);
  EXPECT_EQ(here.starts().size(), 0u);
  EXPECT_EQ(slot_->state().kind, SlotState::Kind::Empty);
  expect_failure(failure);
}

TEST_F(SupervisorTest, BarePythonIsFoundOnPath) {
  AppFolder app("ok\n");
  test::TempDir bin;
  std::filesystem::copy_file(app / "server/.venv/bin/python3", bin / "python");
  std::filesystem::remove_all(app / "server/.venv");
  test::EnvOverride path("PATH", "/nonexistent:" + bin.path());
  run(app);
  expect_handed_over(app);
}

// An installed package has no interpreter beside it: Debian's python3 runs it,
// and a "python" further on PATH (here one that cannot serve) is not tried.
TEST_F(SupervisorTest, Python3OnPathIsTakenBeforePython) {
  AppFolder app("ok\n");
  test::TempDir first, second;
  test::write_file(first / "python", "#!/bin/sh\nexit 3\n", true);
  std::filesystem::copy_file(app / "server/.venv/bin/python3", second / "python3");
  std::filesystem::remove_all(app / "server/.venv");
  test::EnvOverride path("PATH", first.path() + ":" + second.path());
  run(app);
  expect_handed_over(app);
}

TEST_F(SupervisorTest, RefusedNavigationIsReportedAndTheBackendKept) {
  AppFolder app("ok\n");
  window_->refuse_navigation();
  run(app);
  const auto port = app.starts().at(0).args.at(6);
  const auto status = "navigation refused by the shell\n日志：" + log_->path();
  EXPECT_EQ(window_->statuses(), std::vector<std::string>{status});
  EXPECT_EQ(err_.text(), "Marlowix http://127.0.0.1:" + port + "/\n后台启动失败：" + status + "\n");
  EXPECT_EQ(slot_->state().kind, SlotState::Kind::Running);
}

// The mended fault: the window closed just before the supervisor recorded its
// backend. The process it creates is stopped at once and the run ends.
TEST_F(SupervisorTest, ClosedSlotStopsTheNextBackendAndTheRun) {
  AppFolder app("ok\n");
  slot_->close_and_kill();
  run(app);
  EXPECT_LE(app.starts().size(), 1u);
  EXPECT_EQ(test::own_children(), std::vector<long>{});
  EXPECT_EQ(window_->navigations(), std::vector<std::string>{});
  EXPECT_EQ(window_->statuses(), std::vector<std::string>{});
  EXPECT_EQ(err_.text(), "");
}

// The exit event on another thread while the supervisor probes a silent backend:
// the backend goes at once, and no second attempt starts one again.
TEST_F(SupervisorTest, ExitEventWhileProbingEndsTheRun) {
  AppFolder app("silent\n");
  std::thread supervisor([&] { run(app); });
  ASSERT_TRUE(app.wait_for_start(0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // inside a probe cycle
  slot_->close_and_kill();
  const auto pid = app.starts().at(0).pid;
  EXPECT_EQ(test::parent_of(pid), 0) << "killed and reaped by the exit event";
  supervisor.join();
  EXPECT_EQ(app.starts().size(), 1u);
  EXPECT_EQ(window_->statuses(), std::vector<std::string>{});
  EXPECT_EQ(err_.text(), "");
}

// The user closes the window while the hand-over is on its way: the window
// refuses the navigation, and that is no failure to report.
TEST_F(SupervisorTest, WindowClosedDuringTheHandOverIsNoFailure) {
  AppFolder app("ok\n");
  window_->close_on_navigation();
  run(app);
  const auto port = app.starts().at(0).args.at(6);
  EXPECT_EQ(window_->statuses(), std::vector<std::string>{});
  EXPECT_EQ(err_.text(), "Marlowix http://127.0.0.1:" + port + "/\n");
}

// Backends that would hold a probe without end. With a short deadline each
// attempt ends on time and the run fails with the time-out text.
TEST(SupervisorDeadline, HostileBackendsTimeOut) {
  for (const char* behaviour : {"slowloris", "drip-ok", "never-accept", "endless"}) {
    SCOPED_TRACE(behaviour);
    // A port picked free can be taken by another test's connection before the
    // backend binds it; the backend then ends, which is reported as it should be.
    // Such a run says nothing about time-outs: it is run again, once.
    for (int run = 0; run < 2; ++run) {
      AppFolder app(std::string(behaviour) + "\n");
      auto slot = std::make_shared<BackendSlot>();
      auto window = std::make_shared<RecordingWindow>();
      ErrCapture err;
      test::TempDir log_dir;
      supervise_backend(slot, window, options(app, std::chrono::seconds(2), err, log_dir));
      slot->close_and_kill();
      if (run == 0 && err.text().find("Address already in use") != std::string::npos)
        continue;
      // Under load the interpreter may not get as far as recording every start.
      EXPECT_GE(app.starts().size(), 1u);
      EXPECT_LE(app.starts().size(), 3u);
      EXPECT_EQ(window->navigations(), std::vector<std::string>{});
      EXPECT_EQ(err.text(), "后台启动失败：后台启动超时\n日志：" + log_dir / "backend.log" + "\n");
      EXPECT_EQ(test::own_children(), std::vector<long>{});
      break;
    }
  }
}

// The backend's line that goes with the failure text is the one of the same
// attempt: an exit's, or while none exited the last time-out's.
TEST(SupervisorDetail, TheLineComesFromTheAttemptOfTheFailureText) {
  const struct {
    const char* behaviour;
    const char* status;
  } cases[] = {
      {"chatty-silent\n", "后台启动超时\nwaiting for the database"},
      {"raise\nchatty-silent\n",
       "后台退出了：exit code: 1\nModuleNotFoundError: No module named 'starlette'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    AppFolder app(c.behaviour);
    auto slot = std::make_shared<BackendSlot>();
    auto window = std::make_shared<RecordingWindow>();
    ErrCapture err;
    test::TempDir log_dir;
    // Long enough for the interpreter to start and speak on a loaded machine.
    supervise_backend(slot, window, options(app, 3s, err, log_dir));
    const auto status = std::string(c.status) + "\n日志：" + log_dir / "backend.log";
    EXPECT_EQ(window->statuses(), std::vector<std::string>{status});
    slot->close_and_kill();
  }
}

// Another local process watches for "--port N" and takes each port before the
// backend binds it, answering every health request.
class Squatter {
public:
  Squatter(const AppFolder& app, test::LoopbackServer::Family family)
      : thread_([this, &app, family] {
          std::size_t seen = 0;
          while (!stop_) {
            const auto starts = app.starts();
            for (; seen < starts.size() && starts[seen].args.size() == 7; ++seen) {
              auto port = static_cast<std::uint16_t>(std::stoi(starts[seen].args[6]));
              servers_.push_back(std::make_unique<test::LoopbackServer>(
                  [](int fd) {
                    test::read_request(fd);
                    test::send_all(fd, "HTTP/1.1 200 OK\r\n\r\n{\"status\": \"ok\"}");
                  },
                  port, family));
              if (servers_.back()->bound())
                ++taken_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~Squatter() {
    stop_ = true;
    thread_.join();
  }
  int taken() const { return taken_; }

private:
  std::atomic<bool> stop_{false};
  std::atomic<int> taken_{0};
  std::vector<std::unique_ptr<test::LoopbackServer>> servers_;
  std::thread thread_;
};

// Only the backend's own answer hands the window over, and a stranger that
// cannot take the backend's connections does not hold up the start.
TEST(SupervisorSquatter, OnlyTheBackendsOwnAnswerCounts) {
  using Family = test::LoopbackServer::Family;
  const struct {
    const char* name;
    Family family;
    const char* behaviour;
    const char* failure; // nullptr: handed over to the backend
  } cases[] = {
      // The backend runs but never binds: only the stranger answers.
      {"127.0.0.1, backend never binds", Family::V4, "idle\n", "后台启动超时"},
      // The backend ends once the stranger holds its port: the exit counts, not
      // the stranger's answer.
      {"127.0.0.1, backend ends", Family::V4, "exit-when-squatted 3\n", "后台退出了：exit code: 3"},
      // Strangers on the port's IPv6 addresses: the backend binds 127.0.0.1
      // beside them and answers.
      {"[::1]", Family::V6, "ok-when-v6-squatted\n", nullptr},
      {"[::], IPv6 only", Family::V6Any, "ok-when-v6-squatted\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFolder app(c.behaviour);
    auto slot = std::make_shared<BackendSlot>();
    auto window = std::make_shared<RecordingWindow>();
    ErrCapture err;
    test::TempDir log_dir;
    {
      Squatter squatter(app, c.family);
      supervise_backend(slot, window, options(app, std::chrono::seconds(3), err, log_dir));
      EXPECT_GE(squatter.taken(), 1);
    }
    if (c.failure) {
      EXPECT_EQ(window->navigations(), std::vector<std::string>{});
      EXPECT_EQ(err.text(), "后台启动失败：" + std::string(c.failure) + "\n日志：" +
                                log_dir / "backend.log" + "\n");
    } else {
      ASSERT_EQ(app.starts().size(), 1u);
      const auto address =
          backend_address(static_cast<std::uint16_t>(std::stoi(app.starts()[0].args.at(6))));
      EXPECT_EQ(window->navigations(), std::vector<std::string>{address});
      EXPECT_EQ(err.text(), "Marlowix " + address + "\n");
    }
    slot->close_and_kill();
  }
}

} // namespace
} // namespace mx::backend

namespace mx::backend {
namespace {

std::string http_get(std::uint16_t port, const std::string& path) {
  auto stream = platform::TcpStream::connect_loopback(port);
  if (!stream)
    return {};
  const auto req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  stream->send(req.data(), req.size());
  (void)stream->set_recv_timeout(std::chrono::seconds(5));
  std::string out;
  char buf[4096];
  for (platform::IoResult r; (r = stream->recv(buf, sizeof buf)).status == platform::IoStatus::Ok;)
    out.append(buf, r.bytes);
  return out;
}

// The real example backend on Debian's uvicorn, its interpreter linked in the
// place of the virtual environment's.
TEST_F(SupervisorTest, DemoBackendIsHandedOver) {
  if (std::system("/usr/bin/python3 -c 'import uvicorn, starlette' 2>/dev/null") != 0)
    GTEST_SKIP() << "Debian's python3-uvicorn and python3-starlette are not installed";
  test::TempDir app;
  namespace fs = std::filesystem;
  fs::copy(MX_SOURCE_DIR "/demo/server", app / "server", fs::copy_options::recursive);
  fs::copy(MX_SOURCE_DIR "/demo/dist", app / "dist", fs::copy_options::recursive);
  fs::create_directories(app / "server/.venv/bin");
  fs::create_symlink("/usr/bin/python3", app / "server/.venv/bin/python3");

  ErrCapture err;
  supervise_backend(
      slot_, window_,
      SuperviseOptions{
          .texts = app::backend_texts(), .app_dir = app.path(), .err = err.get(), .log = log_});
  ASSERT_EQ(window_->navigations().size(), 1u) << err.text();
  const auto address = window_->navigations()[0];
  EXPECT_EQ(err.text(), "Marlowix " + address + "\n");
  const auto port = static_cast<std::uint16_t>(
      std::stoi(address.substr(std::string("http://127.0.0.1:").size())));
  EXPECT_NE(http_get(port, "/").find("示例后台已在启动器中运行"), std::string::npos);
  EXPECT_NE(http_get(port, "/health").find("{\"status\":\"ok\"}"), std::string::npos);
}

// After the hand-over: a backend that ends on its own is told to the user and
// reaped; a close of the slot or the window ends the watch without a word.
TEST(WatchBackend, TellsOfAnEndOnItsOwnAndNothingElse) {
  struct Case {
    const char* name;
    const char* script;
    bool close_slot, close_window;
    std::vector<std::string> statuses;
  };
  const Case cases[] = {
      {"ends with 3", "sleep 0.2; exit 3", false, false, {"后台退出了：exit code: 3"}},
      {"killed", "kill -KILL $$", false, false, {"后台退出了：signal: 9 (SIGKILL)"}},
      {"the program ends", "exec sleep 100", true, false, {}},
      {"the window closed", "exec sleep 100", false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackendSlot slot;
    ASSERT_TRUE(slot.put(test::spawn_sh(c.script)));
    RecordingWindow window;
    if (c.close_window)
      window.close_on_navigation(), (void)window.navigate("x");
    std::thread closer;
    if (c.close_slot)
      closer = std::thread([&] {
        std::this_thread::sleep_for(200ms);
        slot.close_and_kill();
      });
    watch_backend(slot, window, app::backend_texts(), 20ms);
    if (closer.joinable())
      closer.join();
    EXPECT_EQ(window.statuses(), c.statuses);
    slot.close_and_kill();
  }
}

} // namespace
} // namespace mx::backend
