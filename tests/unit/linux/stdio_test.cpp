// The standard streams at start and the program's own lines on a standard error
// that nobody reads.
#include "platform/stdio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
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

} // namespace
} // namespace mx::platform
