/*
 * Pins the text that exit_status_text gives for a process's end, by exit code or by signal.
 */
#include "backend/report.h"

#include <gtest/gtest.h>

namespace mx::backend {
namespace {

using platform::ExitStatus;
using Kind = ExitStatus::Kind;

// The form changes at the top bit: 0x7fffffff still prints as decimal 2147483647, while 0x80000000
// and above print as hex, so 3221225477 reads 0xc0000005. A signal shows its number and name, or
// the number alone where it has no fixed name, as with 40.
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

} // namespace
} // namespace mx::backend
