// A fresh process for the standard-stream tests: the program's start-up call,
// then one scenario, its verdict as the exit code (0: as expected).
//
//   stream_probe write [socket]               the program's line, 1 MiB passed
//                                             on, 1 MiB of a library's (not on
//                                             a socket)
//   stream_probe reader-gone                  the same on a pipe of its own whose
//                                             reader goes after the line
//   stream_probe terminal TERMINAL TOSTOP BG  on a terminal of its own, from
//                                             the foreground or a background job
#include "platform/stdio.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace mx::platform;

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  if (scenario == "write" || scenario == "reader-gone") {
    int fds[2] = {-1, -1};
    if (scenario == "reader-gone" && (::pipe(fds) != 0 || ::dup2(fds[1], 2) != 2))
      return 10;
    ensure_standard_streams();
    std::fputs("Marlowix http://127.0.0.1:1/\n", line_stream());
    std::fflush(line_stream());
    if (fds[0] >= 0)
      ::close(fds[0]);
    const std::string block(1024 * 1024, 'w');
    write_stderr_now(block);
    // A library's message through stdio, SIGPIPE ignored as the UI toolkit
    // does: it may fail, but never waits. Not on a socket, which cannot be
    // opened anew.
    if (argc > 2 && std::string(argv[2]) == "socket")
      return 0;
    std::signal(SIGPIPE, SIG_IGN);
    std::fwrite(block.data(), 1, block.size(), stderr);
    return 0;
  }
  if (scenario != "terminal" || argc < 5)
    return 99;
  // A session on the terminal, as a shell's foreground job has.
  ::setsid();
  const int terminal = ::open(argv[2], O_RDWR);
  if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0)
    return 10;
  termios t{};
  ::tcgetattr(terminal, &t);
  if (std::string(argv[3]) == "1")
    t.c_lflag |= TOSTOP;
  else
    t.c_lflag &= ~TOSTOP;
  ::tcsetattr(terminal, TCSANOW, &t);
  ::dup2(terminal, 2);
  ::close(terminal);
  ensure_standard_streams();
  if (std::string(argv[4]) == "1") {
    // A job of the session's that is not the foreground one.
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      write_stderr_now("from the job\n");
      ::_exit(0);
    }
    int status = 0;
    pid_t seen = 0;
    for (int i = 0; i < 1000 && (seen = ::waitpid(job, &status, WNOHANG | WUNTRACED)) == 0; ++i)
      ::usleep(10000);
    if (seen != job || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ::kill(job, SIGKILL);
      return 11; // stopped by the write, or never ended
    }
  } else {
    write_stderr_now("from the job\n");
  }
  write_stderr_now("end\n");
  return 0;
}
