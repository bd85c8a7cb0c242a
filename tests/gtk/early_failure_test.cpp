// A start that fails within milliseconds of the window's creation, long before
// the start page has loaded, still reaches the window's status line.
#include "harness.h"

#include "backend/backend_log.h"
#include "backend/slot.h"
#include "backend/supervisor.h"
#include "platform/json.h"
#include "tests/support/err_capture.h"
#include "tests/support/files.h"
#include "tests/support/linux/env_override.h"

#include <thread>

namespace mx::test {
namespace {

TEST(EarlyFailure, ReachesTheStatusLine) {
  struct Case {
    const char* name;
    bool web_ui_built;
    const char* status;
  };
  const Case cases[] = {
      {"no interpreter anywhere", true, "无法启动后台：program not found"},
      {"web interface not built", false, "页面还没有编译完成"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir app, empty_path, log_dir;
    if (c.web_ui_built)
      write_file(app / "dist/ui/index.html", "<!doctype html>");
    EnvOverride path("PATH", empty_path.path());
    ErrCapture err;
    auto log = std::make_shared<backend::BackendLog>(log_dir.path(), err.get());
    // The failure, then where the log is.
    const auto status = std::string(c.status) + "\n日志：" + log->path();
    auto slot = std::make_shared<backend::BackendSlot>();
    Options options;
    // As the launcher does: the supervisor starts from the ready hook.
    options.on_ready = [&](Window window) {
      backend::SuperviseOptions supervise;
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
      EXPECT_TRUE(spin_until([&] {
        return js(view, "document.getElementById('status').textContent") == want;
      })) << js(view, "document.getElementById('status').textContent");
    });
    EXPECT_EQ(err.text(), "后台启动失败：" + status + "\n");
  }
}

} // namespace
} // namespace mx::test
