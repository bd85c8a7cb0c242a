/*
 * Pins the words shown when the backend starts or fails, and how they reach the user. The text
 * builders are compared as strings, and their results are what status_script wraps into a call for
 * the page. report_failure and hand_over run against a recording window and a captured error
 * stream, so both outlets can be checked: a failure gives a script and no navigation, a hand-over
 * the reverse.
 */
#include "backend/report.h"
#include "backend/supervisor.h"
#include "tests/support/err_capture.h"
#include "tests/support/recording_window.h"

#include <gtest/gtest.h>

namespace mx::backend {
namespace {

using platform::ExitStatus;
using Kind = ExitStatus::Kind;

// Values with the top bit set are shown in hex, the usual way to write Windows status codes, and
// always with eight digits.
TEST(ExitStatusText, CodesAndSignals) {
  const struct {
    ExitStatus status;
    const char* text;
  } cases[] = {
      {{Kind::Code, 0}, "exit code: 0"},
      {{Kind::Code, 1}, "exit code: 1"},
      {{Kind::Code, 255}, "exit code: 255"},
      {{Kind::Code, 0x7fffffff}, "exit code: 2147483647"},
      {{Kind::Code, 0x80000000}, "exit code: 0x80000000"},
      {{Kind::Code, 3221225477u}, "exit code: 0xc0000005"},
      {{Kind::Code, 0xc000013a}, "exit code: 0xc000013a"},
      {{Kind::Code, 0xffffffff}, "exit code: 0xffffffff"},
      {{Kind::Signal, 9}, "signal: 9 (SIGKILL)"},
      {{Kind::Signal, 11}, "signal: 11 (SIGSEGV)"},
      {{Kind::Signal, 15}, "signal: 15 (SIGTERM)"},
      {{Kind::Signal, 1}, "signal: 1 (SIGHUP)"},
      {{Kind::Signal, 31}, "signal: 31 (SIGSYS)"},
      {{Kind::Signal, 40}, "signal: 40"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exit_status_text(c.status), c.text);
}

// The colon is the full-width one, with no space after it, and the error's own text follows
// unchanged.
TEST(FailureText, PlaceholdersAfterTheFullWidthColon) {
  EXPECT_EQ(kStartTimedOutText, "后台启动超时");
  EXPECT_EQ(kWebUiNotBuiltText, "页面还没有编译完成");
  EXPECT_EQ(backend_exited_text({Kind::Code, 1}), "后台退出了：exit code: 1");
  EXPECT_EQ(backend_exited_text({Kind::Code, 0xc0000005}), "后台退出了：exit code: 0xc0000005");
  EXPECT_EQ(no_free_port_text(Error{"Address already in use (os error 98)"}),
            "没有可用端口：Address already in use (os error 98)");
  EXPECT_EQ(cannot_start_text(Error{"program not found"}), "无法启动后台：program not found");
}

TEST(StatusScript, OneStringArgumentWhateverTheText) {
  EXPECT_EQ(status_script("后台启动超时"), "window.setStatus(\"后台启动超时\")");
  EXPECT_EQ(status_script(R"(无法启动后台：C:\a "b")"),
            R"(window.setStatus("无法启动后台：C:\\a \"b\""))");
  EXPECT_EQ(status_script("a\nb\x01"), R"(window.setStatus("a\nb\u0001"))");
  // An OS message in a Latin-1 locale: each invalid sequence becomes U+FFFD.
  EXPECT_EQ(status_script("无法启动后台：\xC9"
                          "chec (os error 2)\xE6"),
            "window.setStatus(\"无法启动后台：\xEF\xBF\xBD"
            "chec (os error 2)\xEF\xBF\xBD\")");
}

TEST(BackendReport, FailureWritesTheLineThenAsksThePage) {
  test::RecordingWindow window;
  test::ErrCapture err;
  report_failure(window, "后台退出了：exit code: 1", err.get());
  EXPECT_EQ(err.text(), "后台启动失败：后台退出了：exit code: 1\n");
  // Comparing the whole list also shows that the script ran once.
  EXPECT_EQ(window.scripts(),
            std::vector<std::string>{"window.setStatus(\"后台退出了：exit code: 1\")"});
  EXPECT_TRUE(window.navigations().empty());
}

TEST(BackendReport, HandOverWritesTheAddressThenNavigates) {
  test::RecordingWindow window;
  test::ErrCapture err;
  // The window calls are checked only after success; a false result ends the test here.
  ASSERT_TRUE(hand_over(43117, window, err.get()));
  EXPECT_EQ(err.text(), "Marlowix http://127.0.0.1:43117/\n");
  EXPECT_EQ(window.navigations(), std::vector<std::string>{"http://127.0.0.1:43117/"});
  EXPECT_TRUE(window.scripts().empty());
}

} // namespace
} // namespace mx::backend
