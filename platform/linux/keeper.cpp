// marlowix-keeper: the parent of a contained child and the subreaper of all it
// starts, outside the child's process group, so whatever the tree does to its
// groups and sessions every orphan comes back here and the stop reaches it. The
// tree ends once the launcher's end of the socket closes (asked, or the launcher
// gone), or on a catchable signal; a SIGKILL takes the child along (its
// parent-death signal), and the launcher stops the child's process group when
// it next looks at the child.
#include "platform/linux/keeper_protocol.h"
#include "platform/linux/process_table.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using mx::platform::linux_os::KeeperMessage;
using mx::platform::linux_os::kKeeperSocketFd;

constexpr int kLauncher = kKeeperSocketFd;
// How long a stop waits for a death before it looks for new orphans again.
constexpr int kStopRescanMs = 20;

// Nobody may be listening any more: a failed send changes nothing.
void send_message(const KeeperMessage& m) {
  while (::send(kLauncher, &m, sizeof m, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

struct Keeper {
  pid_t child = 0;
  bool child_reaped = false;

  void reaped(pid_t pid, int status) {
    if (pid == child && !child_reaped) {
      child_reaped = true;
      send_message(WIFEXITED(status) ? KeeperMessage{KeeperMessage::Exited, 0, WEXITSTATUS(status)}
                                     : KeeperMessage{KeeperMessage::Exited, 1, WTERMSIG(status)});
    }
  }

  // Collects every child that has ended; adopted orphans included. False once
  // there is no child left at all.
  bool reap_ended() {
    for (;;) {
      int status = 0;
      const pid_t pid = ::waitpid(-1, &status, WNOHANG);
      if (pid > 0) {
        reaped(pid, status);
        continue;
      }
      return !(pid < 0 && errno == ECHILD);
    }
  }

  // Kills until nothing is left. Only our own unreaped children are signalled by
  // pid, so no number can have been reused; the child's group too while the
  // child is unreaped and so still holds the group's number. With no child left
  // there is no descendant left: every orphan comes to this subreaper.
  void stop_all(int signals) {
    if (!child_reaped)
      ::kill(-child, SIGKILL);
    for (;;) {
      for (long pid : mx::platform::linux_os::children_of(::getpid()))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
      if (!reap_ended())
        return;
      // A killed child's own children are adopted before it can be reaped:
      // look again after each death, or after a while for orphans that ended
      // their parent themselves.
      pollfd p{signals, POLLIN, 0};
      if (::poll(&p, 1, kStopRescanMs) > 0) {
        signalfd_siginfo info;
        while (::read(signals, &info, sizeof info) > 0) {
        }
      }
    }
  }
};

// In the forked child: the child's own group, killed when this keeper dies, then
// the program. Only async-signal-safe calls.
[[noreturn]] void exec_child(char* program, char** argv, int error_pipe, pid_t keeper) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != keeper)
    ::_exit(127);
  ::execve(program, argv, environ);
  const int error = errno;
  (void)!::write(error_pipe, &error, sizeof error);
  ::_exit(127);
}

} // namespace

int main(int argc, char** argv) {
  struct stat st {};
  if (argc < 4 || std::strcmp(argv[1], mx::platform::linux_os::kKeeperProtocol) != 0 ||
      ::fstat(kLauncher, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    std::fputs("marlowix-keeper: runs only as the launcher's helper\n", stderr);
    return 2;
  }
  ::fcntl(kLauncher, F_SETFD, FD_CLOEXEC);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    send_message({KeeperMessage::Failed, errno, 0});
    return 1;
  }
  // Signals arrive as readable data, never as handlers racing the loop.
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    sigaddset(&handled, sig);
  ::sigprocmask(SIG_BLOCK, &handled, nullptr);
  const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  int error_pipe[2];
  if (signals < 0 || ::pipe2(error_pipe, O_CLOEXEC) != 0) {
    send_message({KeeperMessage::Failed, errno, 0});
    return 1;
  }

  Keeper keeper;
  const pid_t self = ::getpid();
  keeper.child = ::fork();
  if (keeper.child < 0) {
    send_message({KeeperMessage::Failed, errno, 0});
    return 1;
  }
  if (keeper.child == 0)
    exec_child(argv[2], argv + 3, error_pipe[1], self);
  ::close(error_pipe[1]);
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(error_pipe[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(error_pipe[0]);
  if (got > 0) {
    ::waitpid(keeper.child, nullptr, 0);
    send_message({KeeperMessage::Failed, exec_error, 0});
    return 1;
  }
  // The standard streams were the child's to take: the keeper's copies would
  // hold the launcher's output pipe open past the tree it reads.
  if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
    for (int fd : {0, 1, 2})
      ::dup2(null, fd);
    ::close(null);
  }
  send_message({KeeperMessage::Started, keeper.child, 0});

  for (bool running = true; running;) {
    pollfd fds[2] = {{kLauncher, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info;
      while (::read(signals, &info, sizeof info) == sizeof info)
        running = running && info.ssi_signo == SIGCHLD;
      keeper.reap_ended();
    }
    if (fds[0].revents) {
      char byte;
      const ssize_t n = ::recv(kLauncher, &byte, sizeof byte, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        running = false;
    }
  }
  keeper.stop_all(signals);
  return 0;
}
