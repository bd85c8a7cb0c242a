// A start that fails within milliseconds of the window's creation, long before
// the start page has loaded, still reaches the window's status line, with the
// backend's own reason and the log's path on lines of their own.
#include "harness.h"

#include "backend/backend_log.h"
#include "backend/report.h"
#include "backend/slot.h"
#include "backend/supervisor.h"
#include "platform/json.h"
#include "tests/support/env_override.h"
#include "tests/support/err_capture.h"
#include "tests/support/files.h"

#include <thread>

namespace mx::test {
namespace {

TEST(EarlyFailure, ReachesTheStatusLine) {
  struct Case {
    const char* name;
    bool web_ui_built;
    const char* interpreter; // a script, or none
    const char* status;      // before the log's path
  };
  const Case cases[] = {
      {"no interpreter anywhere", true, nullptr, "无法启动后台：program not found"},
      {"web interface not built", false, nullptr, "页面还没有编译完成"},
      // The backend's own reason, on a line of its own after the failure.
      {"a backend that fails at import", true,
       "#!/bin/sh\necho 'Traceback (most recent call last):' >&2\n"
       "echo \"ModuleNotFoundError: No module named 'starlette'\" >&2\nexit 1\n",
       "后台退出了：exit code: 1\nModuleNotFoundError: No module named 'starlette'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir app, empty_path, log_dir;
    if (c.web_ui_built)
      write_file(app / "dist/ui/index.html", "<!doctype html>");
    if (c.interpreter)
      write_file(app / "server/.venv/bin/python3", c.interpreter, true);
    EnvOverride path("PATH", empty_path.path());
    ErrCapture err;
    auto log = std::make_shared<backend::BackendLog>(log_dir.path(), err.get());
    // The failure, then where the log is.
    // Without an interpreter, where it was looked for comes before the log's path.
    const auto status = std::string(c.status) +
                        (c.web_ui_built && !c.interpreter
                             ? "\n" + backend::no_python_text(app::backend_texts(), app.path())
                             : "") +
                        "\n日志：" + log->path();
    auto slot = std::make_shared<backend::BackendSlot>();
    Options options;
    // As the launcher does: the supervisor starts from the ready hook.
    options.on_ready = [&](Window window) {
      backend::SuperviseOptions supervise;
      supervise.texts = app::backend_texts();
      supervise.app_dir = app.path();
      supervise.err = err.get();
      supervise.log = log;
      std::thread([&, window, supervise] {
        backend::supervise_backend(slot, window, supervise);
      }).join();
    };
    options.on_exit = [&] { slot->close_and_kill(); };
    run_app(std::move(options), [&](Window, WebKitWebView* view) {
      const std::string want = json_string_literal(status);
      EXPECT_TRUE(spin_until([&] { return status_text(view) == want; })) << status_text(view);
    });
    EXPECT_EQ(err.text(), "后台启动失败：" + status + "\n");
  }
}

} // namespace
} // namespace mx::test
