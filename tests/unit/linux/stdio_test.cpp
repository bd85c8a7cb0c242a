// The standard streams at start, and the lines that must never wait for
// standard error: on a pipe full or without a reader, a socket, a terminal with
// `stty tostop`.
#include "platform/stdio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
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

// Starts the stream probe (a fresh process: standard error is looked at once
// per process) with `err` as its standard error (-1: the test's own).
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

// What `fd` holds now, read without waiting.
std::string read_all(int fd) {
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  return got;
}

// Fills `fd` to the brim: every further blocking write would wait.
void fill(int fd) {
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::fcntl(fd, F_SETFL, 0);
}

// Standard error as given: the program's line, 1 MiB of the backend's output
// and 1 MiB of a library's (not on a socket) go out as far as the stream takes
// them at once and never hold the writer up, on a stream that is full, that no
// one reads any more, or that is a socket. The stream's own open file description, which
// the shell shares with its other jobs, is left blocking.
TEST(StderrNow, NeverWaitsForTheStream) {
  const struct {
    const char* name;
    const char* scenario;
    bool socket, full;
  } cases[] = {
      {"pipe", "write", false, false},
      {"full pipe", "write", false, true},
      {"pipe whose reader goes", "reader-gone", false, false},
      {"full socket", "write", true, true},
  };
  const std::string line = "Marlowix http://127.0.0.1:1/\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(c.socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)
                       : ::pipe2(fds, O_CLOEXEC),
              0);
    if (c.full)
      fill(fds[1]);
    const pid_t probe = start_probe({c.scenario, c.socket ? "socket" : "pipe"}, fds[1]);
    ASSERT_GT(probe, 0);
    const int status = wait_probe(probe);
    EXPECT_TRUE(exited_zero(status)) << "status " << status;
    const std::string got = read_all(fds[0]);
    // Room for the line first: what did not fit after it is gone. (The probe
    // whose reader goes writes to a pipe of its own.)
    if (!c.full && std::string(c.scenario) == "write") {
      EXPECT_EQ(got.substr(0, line.size()), line);
    }
    EXPECT_FALSE(::fcntl(fds[1], F_GETFL) & O_NONBLOCK);
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

// A terminal with `stty tostop` stops a background job that writes to it. The
// program there is neither stopped nor writes: its lines are dropped; in the
// foreground, or without tostop, they arrive.
TEST(StderrNow, ABackgroundJobIsNotStoppedOnATostopTerminal) {
  const struct {
    const char* tostop;
    const char* background;
    bool arrives;
  } cases[] = {{"1", "1", false}, {"1", "0", true}, {"0", "1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("tostop ") + c.tostop + ", background " + c.background);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const pid_t probe = start_probe({"terminal", ::ptsname(master), c.tostop, c.background}, -1);
    ASSERT_GT(probe, 0);
    std::string got;
    char buf[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (got.find("end") == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) == 1) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0)
          got.append(buf, static_cast<std::size_t>(n));
      }
    }
    const int status = wait_probe(probe);
    ::close(master);
    EXPECT_TRUE(exited_zero(status)) << "status " << status << " (11: the job was stopped)";
    EXPECT_NE(got.find("end"), std::string::npos) << got;
    EXPECT_EQ(got.find("from the job") != std::string::npos, c.arrives) << got;
  }
}

} // namespace
} // namespace mx::platform
