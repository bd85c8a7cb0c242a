// The standard streams at start, and everything written to them (the program's
// own lines, libraries, helper processes) on a standard error that nobody reads.
#include "platform/stdio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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

// A pipe standing in for the original standard error: its reader stays with
// the test, its writer goes on descriptor 2 of the probe.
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
  std::size_t fill() {
    ::fcntl(write, F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(write, block.data(), block.size())) > 0;)
      filled += static_cast<std::size_t>(n);
    ::fcntl(write, F_SETFL, 0);
    return filled;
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

// Starts the stream probe (a fresh process: the writer is set up once per
// process) with `err` as its standard error.
pid_t start_probe(const std::vector<std::string>& args, int err) {
  std::vector<std::string> store = {MX_STREAM_PROBE};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (err >= 0)
    posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = -1;
  if (::posix_spawn(&pid, MX_STREAM_PROBE, &actions, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The probe's wait status; -1 when it has not ended within 20 s (then killed).
int wait_probe(pid_t pid) {
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(10000);
  }
  return status;
}

bool exited_zero(int status) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Standard error is a pipe filled to the brim that nobody reads, and not routed:
// writing a line returns at once, and the line arrives once a reader comes.
TEST(LineStream, AFullPipeNeverBlocksTheWriter) {
  OriginalErr err;
  const std::size_t filled = err.fill();
  const pid_t probe = start_probe({"line-unrouted"}, err.write);
  ASSERT_GT(probe, 0);
  const std::string line = "Marlowix http://127.0.0.1:1/\n";
  const std::string got = err.read_until(line);
  EXPECT_TRUE(exited_zero(wait_probe(probe))) << "the line held the writer up";
  ASSERT_EQ(got.size(), filled + line.size());
  EXPECT_EQ(got.substr(filled), line);
}

// Whatever writes to descriptor 2 after the start (a library, a helper process,
// the program itself) reaches the original stream, also just before an
// immediate end.
TEST(RoutedStreams, LibrariesAndHelpersReachTheOriginalStream) {
  const struct {
    const char* scenario;
    const char* line;
  } cases[] = {
      {"library-write", "library warning\n"},
      {"helper", "helper says\n"},
      {"own-line", "Marlowix http://127.0.0.1:1/\n"},
      {"stderr-then-_Exit", "无法打开窗口：no display\n"},
      {"write-then-abort", "fatal: the window shell could not start\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    OriginalErr err;
    const pid_t probe = start_probe({c.scenario}, err.write);
    ASSERT_GT(probe, 0);
    EXPECT_NE(wait_probe(probe), -1) << "never ended";
    EXPECT_NE(err.read_until(c.line).find(c.line), std::string::npos);
  }
}

// The original standard error is a full pipe nobody reads: a library writing
// megabytes to descriptor 2, the program's lines and the backend's output
// forwarded all return at once; what could not be passed on is counted.
TEST(RoutedStreams, AFullOriginalStreamNeverBlocksAWriter) {
  OriginalErr err;
  err.fill();
  const pid_t probe = start_probe({"flood-full-stream"}, err.write);
  ASSERT_GT(probe, 0);
  const int status = wait_probe(probe);
  ASSERT_NE(status, -1) << "a writer blocked on the full stream";
  EXPECT_TRUE(exited_zero(status)) << status;
}

// A terminal with `stty tostop`: a process in a background group of it (the
// backend in its own group) is stopped as soon as it writes to the terminal
// itself. Through the routed streams its lines reach the terminal all the same.
TEST(RoutedStreams, ABackgroundHelperIsNotStoppedOnATostopTerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const pid_t probe = start_probe({"tostop", ::ptsname(master)}, -1);
  ASSERT_GT(probe, 0);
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
  const int status = wait_probe(probe);
  ::close(master);
  EXPECT_TRUE(exited_zero(status)) << status;
  EXPECT_NE(got.find("from the background group"), std::string::npos) << got;
}

} // namespace
} // namespace mx::platform
