#include "platform/stdio.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace mx::platform {

// POSIX streams never translate line ends.
void use_binary_stderr() {}

void ensure_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      // The lowest free number: `fd` itself, since the ones below are open by now.
      const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    } else if (fd > 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
      // The same pipe or terminal, through an open file description of our own
      // that never blocks: the shell's, shared with its other jobs, is left as
      // it is. A FIFO without a reader cannot be opened, and needs nothing.
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
      if (own >= 0 && own != fd) {
        ::dup2(own, fd);
        ::close(own);
      }
    }
  }
}

namespace {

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
  // A socket cannot be opened anew: it is sent to without waiting instead.
  static const bool socket = [] {
    struct stat st {};
    return ::fstat(STDERR_FILENO, &st) == 0 && S_ISSOCK(st.st_mode);
  }();
  if (::isatty(STDERR_FILENO) && stopped_by_writing(STDERR_FILENO))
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
    const ssize_t n =
        socket ? ::send(STDERR_FILENO, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
               : ::write(STDERR_FILENO, bytes.data(), bytes.size());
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
