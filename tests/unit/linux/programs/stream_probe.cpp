// A fresh process for the standard-stream tests: the program's start-up calls,
// then one scenario, its verdict as the exit code (0: as expected). A process
// of its own, since the stream writer is set up once per process.
//
//   stream_probe SCENARIO [TERMINAL]
#include "platform/process.h"
#include "platform/stdio.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace mx::platform;

namespace {

void start_up() {
  ensure_standard_streams();
  route_standard_streams();
}

// Waits at most 10 s for `helper`; its exit code, or 20 when it never ended.
int finish(Process& helper) {
  for (int i = 0; i < 1000; ++i) {
    auto done = helper.try_wait();
    if (done && *done)
      return (*done)->kind == ExitStatus::Kind::Code ? static_cast<int>((*done)->value) : 21;
    ::usleep(10000);
  }
  return 20;
}

} // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  if (scenario == "line-unrouted") {
    // Only the program's own line stream: standard error is a full pipe.
    const auto start = std::chrono::steady_clock::now();
    std::fputs("Marlowix http://127.0.0.1:1/\n", line_stream());
    std::fflush(line_stream());
    // A write that waits for room in the pipe returns late; the bound is loose
    // for a loaded machine under a sanitizer.
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5))
      return 2;
    drain_line_stream(std::chrono::seconds(10)); // until a reader comes
    return 0;
  }
  if (scenario == "tostop" && argc > 2) {
    // A session on the terminal, as a shell's foreground job has.
    ::setsid();
    const int terminal = ::open(argv[2], O_RDWR);
    if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0)
      return 10;
    termios t{};
    ::tcgetattr(terminal, &t);
    t.c_lflag |= TOSTOP;
    ::tcsetattr(terminal, TCSANOW, &t);
    for (int fd : {0, 1, 2})
      ::dup2(terminal, fd);
    ::close(terminal);
    start_up();
    LaunchPlan plan;
    plan.program = "/bin/sh";
    plan.args = {"-c", "echo from the background group >&2"};
    plan.contained = true; // a process group of its own: not the terminal's
    auto helper = spawn(plan);
    if (!helper)
      return 11;
    const int code = finish(*helper);
    drain_line_stream(std::chrono::seconds(1));
    return code;
  }

  start_up();
  if (scenario == "library-write") {
    const char line[] = "library warning\n";
    return ::write(2, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1;
  }
  if (scenario == "helper") {
    LaunchPlan plan;
    plan.program = "/bin/sh";
    plan.args = {"-c", "echo helper says >&2"};
    auto helper = spawn(plan);
    return helper ? finish(*helper) : 1;
  }
  if (scenario == "own-line") {
    std::fputs("Marlowix http://127.0.0.1:1/\n", line_stream());
    return 0;
  }
  if (scenario == "stderr-then-_Exit") {
    std::fputs("无法打开窗口：no display\n", stderr);
    std::fflush(stderr);
    std::_Exit(0);
  }
  if (scenario == "write-then-abort") {
    const char line[] = "fatal: the window shell could not start\n";
    (void)!::write(2, line, sizeof line - 1);
    std::abort();
  }
  if (scenario == "flood-full-stream") {
    // Megabytes from a library, the program's line and the backend's output,
    // all on a standard error nobody reads: each returns; the excess is counted.
    const std::string block(65536, 'w');
    for (int i = 0; i < 64; ++i)
      if (::write(2, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
        return 2;
    std::fputs("Marlowix http://127.0.0.1:1/\n", line_stream());
    for (int i = 0; i < 64; ++i)
      forward_to_stderr(block);
    drain_line_stream(std::chrono::milliseconds(100));
    return dropped_bytes().err >= 64 * block.size() ? 0 : 3;
  }
  return 99;
}
