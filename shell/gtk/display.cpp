#include "shell/gtk/display.h"

#include "platform/stdio.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace mx::shell::gtk {

namespace {

// Everything the handlers use is laid out before they can run: they only read it.
struct Lost {
  std::string line;           // the last line, "\n" included
  sockaddr_un addresses[2]{}; // where a local display listens: abstract, then path
  socklen_t lengths[2]{};
  int count = 0;
  pid_t server = 0; // the display server's process when the guard was set up; 0: unknown
  struct sigaction previous[2]{}; // SIGSEGV, SIGBUS before ours
};
Lost lost;
constexpr int kCrashSignals[2] = {SIGSEGV, SIGBUS};

// The number of a local display (":0", ":0.1", "unix:0"); -1 for any other.
int local_display_number(const std::string& name) {
  const auto colon = name.rfind(':');
  if (colon == std::string::npos || !(colon == 0 || name.compare(0, colon, "unix") == 0))
    return -1;
  int number = 0, digits = 0;
  for (std::size_t i = colon + 1; i < name.size() && name[i] != '.'; ++i, ++digits) {
    if (name[i] < '0' || name[i] > '9' || digits > 6)
      return -1;
    number = number * 10 + (name[i] - '0');
  }
  return digits > 0 ? number : -1;
}

void add_address(const std::string& path, bool abstract) {
  sockaddr_un& a = lost.addresses[lost.count];
  a.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0; // an abstract name begins with a NUL
  std::memcpy(a.sun_path + offset, path.data(), path.size());
  lost.lengths[lost.count] = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                    path.size() + (abstract ? 0 : 1));
  ++lost.count;
}

// The process of the display server that answers at address `i` now; 0 when
// none answers, -1 when one answers but does not tell. Async-signal-safe.
pid_t server_at(int i) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  pid_t pid = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&lost.addresses[i]), lost.lengths[i]) == 0) {
    ucred peer{};
    socklen_t size = sizeof peer;
    pid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0 ? peer.pid
                                                                                       : -1;
  }
  ::close(fd);
  return pid;
}

// The display server's process as its lock file tells (the X servers' common
// way to claim a display number); 0 when it cannot be read. Read, not asked: a
// connection of our own before GTK's would be one more client for the server.
pid_t server_of_lock(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  if (!(in >> pid) || pid <= 0)
    return 0;
  return static_cast<pid_t>(pid);
}

// Is the display server we connected to still there? A display that now answers
// from another process (one started anew under the same number) is not ours.
// Unknown kinds of display count as there: a crash is only called a lost display
// when it surely is. Async-signal-safe.
bool display_answers() {
  if (lost.count == 0)
    return true;
  for (int i = 0; i < lost.count; ++i) {
    const pid_t now = server_at(i);
    if (now < 0 || (now > 0 && (lost.server == 0 || now == lost.server)))
      return true;
  }
  return false;
}

enum class Connection { NotFound, Open, HungUp };

// Our own connection to the display, found among the open descriptors by the
// address of its server end: has the server hung up on it? Async-signal-safe.
Connection own_connection() {
  Connection found = Connection::NotFound;
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_un peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        peer.sun_family != AF_UNIX)
      continue;
    for (int i = 0; i < lost.count; ++i) {
      if (size != lost.lengths[i] || std::memcmp(&peer, &lost.addresses[i], size) != 0)
        continue;
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)))
        return Connection::HungUp;
      found = Connection::Open;
    }
  }
  return found;
}

// Lost: the server hung up on our connection, or (before there is one) the
// display no longer answers as the same server. Async-signal-safe.
bool display_lost() {
  switch (own_connection()) {
  case Connection::HungUp:
    return true;
  case Connection::Open:
    return false;
  case Connection::NotFound:
    break;
  }
  return !display_answers();
}

void on_crash(int sig) {
  // A server on its way out may drop its clients a moment before it stops
  // listening: give it a second to go.
  for (int look = 0; look < 20; ++look) {
    if (display_lost())
      platform::exit_with_last_line(lost.line, 1);
    const timespec pause{0, 50'000'000};
    ::nanosleep(&pause, nullptr);
  }
  // A crash of its own: the handler before ours takes the fault when it repeats.
  const int which = sig == SIGSEGV ? 0 : 1;
  ::sigaction(sig, &lost.previous[which], nullptr);
}

#ifdef GDK_WINDOWING_X11
int on_connection_lost(Display*) {
  platform::exit_with_last_line(lost.line, 1);
}
#endif

} // namespace

void guard_display_loss(const char* display) {
  // GTK opens its display once per process; so is it guarded.
  static bool guarded = false;
  if (guarded)
    return;
  guarded = true;
  const std::string name = display ? display : "";
  lost.line = "窗口关闭：与显示服务器的连接断了（DISPLAY=" + name + "）\n";
  const int number = local_display_number(name);
  if (number >= 0) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    add_address(path, true);
    add_address(path, false);
    lost.server = server_of_lock("/tmp/.X" + std::to_string(number) + "-lock");
  }
  struct sigaction crash {};
  crash.sa_handler = on_crash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_NODEFER;
  for (int i = 0; i < 2; ++i)
    ::sigaction(kCrashSignals[i], &crash, &lost.previous[i]);
}

bool display_takes_connections() {
  for (int i = 0; i < lost.count; ++i)
    if (server_at(i) != 0)
      return true;
  return false;
}

void exit_if_display_lost() {
  if (!lost.line.empty() && display_lost())
    platform::exit_with_last_line(lost.line, 1);
}

void take_over_connection_loss() {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
    XSetIOErrorHandler(on_connection_lost);
#endif
}

} // namespace mx::shell::gtk
