/*
 * Listens on the chosen address and runs the handler for each accepted socket on one background
 * thread, so further connections wait in the backlog until it returns. The port is stored after
 * every setup step has succeeded, which is why a non-zero port means the server is listening.
 */
#include "tests/support/linux/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mx::test {

LoopbackServer::LoopbackServer(Handler handler, std::uint16_t port, Family family)
    : handler_(std::move(handler)) {
  sockaddr_storage storage{};
  socklen_t len = 0;
  const bool v6 = family != Family::V4;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = family == Family::V6 ? in6addr_loopback : in6addr_any;
    a->sin6_port = htons(port);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(port);
    len = sizeof *a;
  }
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  listener_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // IPV6_V6ONLY has to be set before bind to take effect.
  const int v6_only = 1;
  if (listener_ < 0 ||
      (v6 && ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only) != 0) ||
      ::bind(listener_, addr, len) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, addr, &len) != 0)
    return;
  // For port 0 the system has picked a number by now, and getsockname has written it into storage.
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  thread_ = std::thread([this] {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        return; // shut down
      ++connections_;
      handler_(fd);
      ::close(fd);
    }
  });
}

// Shutting the listener down makes the blocked accept4 fail, which ends the thread. The descriptor
// is closed after the join so that its number cannot be reused while the thread still holds it. A
// handler that is still running delays the join until it returns.
LoopbackServer::~LoopbackServer() {
  if (listener_ >= 0)
    ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable())
    thread_.join();
  if (listener_ >= 0)
    ::close(listener_);
}

std::string read_request(int fd) {
  std::string in;
  char buf[256];
  while (in.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
      break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  return in;
}

void drain(int fd) {
  char buf[256];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the test process. A short count also gives false.
bool send_all(int fd, const std::string& data) {
  return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

// A linger time of zero only marks the socket; the reset goes out when it is closed, after the
// handler returns.
void reset(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

} // namespace mx::test
