// The standard streams at start, and everything written to them (the program's
// own lines, libraries, helper processes) on a standard error that nobody reads.
#include "platform/process.h"
#include "platform/stdio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace mx::platform {
namespace {

bool is_null_device(int fd) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev &&
         S_ISCHR(a.st_mode);
}

// In a child, so the test's own streams stay as they are. The child's exit code
// says what it found: 0 all well, 1 a stream still closed or not the null
// device, 2 a later descriptor took a stream's number.
TEST(StandardStreams, ClosedOnesGetTheNullDeviceAndKeepTheirNumbers) {
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int fd : closed)
        ::close(fd);
      ensure_standard_streams();
      for (int fd : closed)
        if (!is_null_device(fd))
          ::_exit(1);
      if (::open("/dev/null", O_RDONLY) <= 2)
        ::_exit(2);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "closed " << closed.size() << " stream(s) starting at " << closed.front() << ": "
        << status;
  }
}

// Standard error is a pipe filled to the brim that nobody reads: writing a line
// and the bounded drain both return, and the line arrives once a reader comes.
TEST(LineStream, AFullPipeNeverBlocksTheWriter) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(fds[1], block.data(), block.size())) > 0;)
    filled += static_cast<std::size_t>(n);
  ASSERT_EQ(errno, EAGAIN);
  ::fcntl(fds[1], F_SETFL, 0);
  const int saved = ::dup(2);
  ::dup2(fds[1], 2);

  std::FILE* lines = line_stream();
  ASSERT_NE(lines, stderr) << "the lines would go to standard error directly";
  std::fprintf(lines, "Marlowix http://127.0.0.1:1/\n");
  std::fflush(lines);
  drain_line_stream(std::chrono::milliseconds(20));

  // A reader at last: everything, our line at the end.
  std::string got;
  const std::string line = "Marlowix http://127.0.0.1:1/\n";
  char buf[65536];
  while (got.size() < filled + line.size()) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1)
      break;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0)
      break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_EQ(got.size(), filled + line.size());
  EXPECT_EQ(got.substr(filled), line);
}

// A pipe standing in for the original standard error: its reader stays with
// the test, its writer goes on descriptor 2 of a child.
struct OriginalErr {
  int read = -1, write = -1;
  OriginalErr() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0)
      read = fds[0], write = fds[1];
  }
  ~OriginalErr() {
    ::close(read);
    ::close(write);
  }
  // Fills the pipe to the brim: every further blocking write would wait.
  void fill() {
    ::fcntl(write, F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (::write(write, block.data(), block.size()) > 0) {
    }
    ::fcntl(write, F_SETFL, 0);
  }
  // What arrives until `want` is in it or 10 s pass.
  std::string read_until(const std::string& want) {
    std::string got;
    char buf[65536];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{read, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1)
        continue;
      const ssize_t n = ::read(read, buf, sizeof buf);
      if (n <= 0)
        break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

// Runs `body` in a child whose descriptor 2 is `err`'s writer, after the
// program's start-up calls. The child's exit code is body's result; a child
// that has not ended after 20 s is killed, and the status says so.
int run_routed(OriginalErr& err, int (*body)()) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err.write, 2);
    ensure_standard_streams();
    route_standard_streams();
    // exit(), not _exit(): the program's own exit path.
    std::exit(body());
  }
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    ::usleep(10000);
  }
  return status;
}

// Whatever writes to descriptors 1 and 2 after the start (a library, a helper
// process) reaches the original stream through the program's own pipe.
TEST(RoutedStreams, LibrariesAndHelpersReachTheOriginalStream) {
  const struct {
    const char* name;
    int (*body)();
    const char* line;
  } cases[] = {
      {"a library's write",
       [] {
         const char line[] = "library warning\n";
         return ::write(2, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1;
       },
       "library warning\n"},
      {"a helper process",
       [] {
         LaunchPlan plan;
         plan.program = "/bin/sh";
         plan.args = {"-c", "echo helper says >&2"};
         auto helper = spawn(plan);
         return helper && helper->wait() ? 0 : 1;
       },
       "helper says\n"},
      {"the program's own line",
       [] {
         std::fputs("Marlowix http://127.0.0.1:1/\n", line_stream());
         return 0;
       },
       "Marlowix http://127.0.0.1:1/\n"},
      {"a report through stdio's stderr, then _Exit",
       []() -> int {
         std::fputs("无法打开窗口：no display\n", stderr);
         std::fflush(stderr);
         std::_Exit(1);
       },
       "无法打开窗口：no display\n"},
      {"a write just before abort()",
       []() -> int {
         const char line[] = "fatal: the window shell could not start\n";
         (void)!::write(2, line, sizeof line - 1);
         std::abort();
       },
       "fatal: the window shell could not start\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OriginalErr err;
    // A line written just before the end is passed on at once, by the exit's
    // drain or by the abort's flush: no case waits for anything itself.
    const int status = run_routed(err, c.body);
    EXPECT_NE(status, -1) << "never ended";
    EXPECT_NE(err.read_until(c.line).find(c.line), std::string::npos);
  }
}

// The original standard error is a full pipe nobody reads: a library writing
// megabytes to descriptor 2, the program's lines and the backend's output
// forwarded all return at once; what could not be passed on is counted.
TEST(RoutedStreams, AFullOriginalStreamNeverBlocksAWriter) {
  OriginalErr err;
  err.fill();
  const int status = run_routed(err, [] {
    const std::string block(65536, 'w');
    for (int i = 0; i < 64; ++i)
      if (::write(2, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
        return 2;
    std::fputs("Marlowix http://127.0.0.1:1/\n", line_stream());
    for (int i = 0; i < 64; ++i)
      forward_to_stderr(block);
    drain_line_stream(std::chrono::milliseconds(100));
    const auto drops = dropped_bytes();
    // All but what waits (at most the writer's bound) was dropped.
    return drops.err >= 64 * block.size() ? 0 : 3;
  });
  ASSERT_NE(status, -1) << "a writer blocked on the full stream";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A terminal with `stty tostop`: a process in a background group of it (the
// backend in its own group) is stopped as soon as it writes to the terminal
// itself. Through the routed streams its lines reach the terminal all the same.
TEST(RoutedStreams, ABackgroundHelperIsNotStoppedOnATostopTerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave_name = ::ptsname(master);
  const pid_t child = ::fork();
  if (child == 0) {
    // A session on the terminal, as a shell's foreground job has.
    ::setsid();
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0)
      ::_exit(10);
    termios t{};
    ::tcgetattr(slave, &t);
    t.c_lflag |= TOSTOP;
    ::tcsetattr(slave, TCSANOW, &t);
    for (int fd : {0, 1, 2})
      ::dup2(slave, fd);
    ::close(slave);
    route_standard_streams();
    LaunchPlan plan;
    plan.program = "/bin/sh";
    plan.args = {"-c", "echo from the background group >&2"};
    plan.contained = true; // a process group of its own: not the terminal's
    auto helper = spawn(plan);
    if (!helper)
      ::_exit(11);
    for (int i = 0; i < 1000; ++i) {
      auto done = helper->try_wait();
      if (done && *done) {
        drain_line_stream(std::chrono::milliseconds(1000));
        ::_exit(**done == ExitStatus{} ? 0 : 12);
      }
      ::usleep(10000);
    }
    ::_exit(13); // stopped (or stuck) for 10 s
  }
  std::string got;
  char buf[4096];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (got.find("from the background group") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) == 1) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0)
        got.append(buf, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(got.find("from the background group"), std::string::npos) << got;
}

} // namespace
} // namespace mx::platform
