#include "platform/stdio.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace mx::platform {

// POSIX streams never translate line ends.
void use_binary_stderr() {}

void ensure_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free number: `fd` itself, since the ones below are open by now.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

namespace {

// Our own way to write to what descriptor 2 is. Its open file description is
// shared with the shell and its other jobs, so it is never made non-blocking
// itself: a pipe or terminal is opened anew through /proc, non-blocking.
struct ErrSink {
  int fd = -1;
  bool socket = false; // written with MSG_DONTWAIT instead
  bool terminal = false;
};

ErrSink open_err_sink() {
  ErrSink sink;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0)
    return sink;
  if (S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    // A file never holds a writer up for long.
    sink.fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    sink.socket = S_ISSOCK(st.st_mode);
  } else {
    // A FIFO without a reader cannot be opened: nothing is written.
    sink.fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    sink.terminal = sink.fd >= 0 && ::isatty(sink.fd);
  }
  return sink;
}

// Our controlling terminal with `stty tostop`, and we are not its foreground
// job: a write would stop the whole program.
bool stopped_by_writing(int fd) {
  termios t{};
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground > 0 && foreground != ::getpgrp() && ::tcgetattr(fd, &t) == 0 &&
         (t.c_lflag & TOSTOP);
}

} // namespace

void write_stderr_now(std::string_view bytes) {
  static const ErrSink sink = open_err_sink();
  if (sink.fd < 0 || (sink.terminal && stopped_by_writing(sink.fd)))
    return;
  // Held off around the write: a SIGTTOU (a job sent to the background since
  // the look above writes through instead of being stopped) and a SIGPIPE (a
  // reader gone is EPIPE here, taken back below).
  sigset_t quiet, before;
  sigemptyset(&quiet);
  sigaddset(&quiet, SIGPIPE);
  sigaddset(&quiet, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &quiet, &before);
  while (!bytes.empty()) {
    const ssize_t n = sink.socket
                          ? ::send(sink.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                          : ::write(sink.fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EPIPE && !sigismember(&before, SIGPIPE)) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec now{};
      ::sigtimedwait(&pipe, nullptr, &now);
      break;
    } else if (n == 0 || errno != EINTR) {
      break; // full (EAGAIN) or gone: the rest is dropped
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

std::FILE* line_stream() {
  static std::FILE* const lines = [] {
    cookie_io_functions_t io{};
    io.write = [](void*, const char* data, std::size_t size) {
      write_stderr_now({data, size});
      return static_cast<ssize_t>(size); // what was dropped is never retried
    };
    std::FILE* file = ::fopencookie(nullptr, "w", io);
    if (!file)
      return stderr;
    std::setvbuf(file, nullptr, _IOLBF, 0);
    return file;
  }();
  return lines;
}

// Nothing waits: every write went out or was dropped at once.
void drain_line_stream(std::chrono::milliseconds) {
  std::fflush(line_stream());
}

} // namespace mx::platform
