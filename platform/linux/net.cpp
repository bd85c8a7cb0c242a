#include "platform/net.h"

#include "platform/error.h"
#include "platform/linux/fd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace mx::platform {

namespace {

using linux_os::Fd;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A connect cut short by a signal goes on in the background: wait for its end.
int finish_interrupted_connect(int fd) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int rc = ::poll(&p, 1, -1);
    if (rc < 0 && errno == EINTR)
      continue;
    if (rc < 0)
      return errno;
    // A failed connect makes the socket writable too, so only SO_ERROR tells the outcome; 0 means
    // connected.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
      return errno;
    return err;
  }
}

// Waits for `events` on `fd` until `until`: 1 ready, 0 time over, -1 failed (errno).
int wait_ready(int fd, short events, TcpStream::Clock::time_point until) {
  for (;;) {
    // Worked out anew on each round, so signals cannot stretch the wait. Rounding up turns 0.4 ms
    // left into 1 rather than 0, which would end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - TcpStream::Clock::now());
    // A deadline already past gives 0 and still polls once, so a ready socket is reported as
    // ready. A wait beyond INT_MAX ms is capped and continued by the next round.
    const auto ms = std::clamp<long long>(left.count(), 0, INT_MAX);
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(ms));
    if (rc < 0 && errno == EINTR)
      continue;
    if (rc < 0)
      return -1;
    if (rc > 0)
      return 1;
    if (ms == 0)
      return 0;
  }
}

Result<void> set_timeout(std::intptr_t socket, int option, std::chrono::milliseconds timeout) {
  // 1500 ms becomes 1 s and 500000 us. A timeout of zero means no limit to the kernel, not an
  // immediate return.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, option, &tv, sizeof tv) != 0)
    return last_error();
  return {};
}

IoResult io_error(int code) {
  switch (code) {
  // A blocking socket whose SO_RCVTIMEO or SO_SNDTIMEO runs out fails with EAGAIN, hence TimedOut.
  // A non-blocking one gets the same status at once; the code kept in the result lets would_block
  // recognise it.
  case EAGAIN:
#if EWOULDBLOCK != EAGAIN
  // Compiled only where the two values differ, since a duplicate case label is an error.
  case EWOULDBLOCK:
#endif
  case ETIMEDOUT:
    return {IoStatus::TimedOut, 0, code};
  case EINTR:
    return {IoStatus::Interrupted, 0, code};
  case ESHUTDOWN:
    return {IoStatus::Closed, 0, code};
  default:
    return {IoStatus::Failed, 0, code};
  }
}

} // namespace

bool TcpStream::would_block(int code) {
  return code == EAGAIN || code == EWOULDBLOCK;
}

IoResult TcpStream::wait_until(bool write, Clock::time_point until) const {
  const int ready = wait_ready(static_cast<int>(socket_.native()), write ? POLLOUT : POLLIN, until);
  // Ok with 0 bytes means only that poll returned an event, which may be an error or hang-up; the
  // next send or recv brings that out.
  if (ready > 0)
    return {IoStatus::Ok, 0, 0};
  return ready == 0 ? IoResult{IoStatus::TimedOut, 0, ETIMEDOUT} : io_error(errno);
}

void close_socket(std::intptr_t native) {
  close_handle(native);
}

Result<TcpStream> TcpStream::connect_loopback(std::uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid())
    return last_error();
  const auto addr = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno == EINTR ? finish_interrupted_connect(fd.get()) : errno;
    if (err != 0)
      return os_error(err);
  }
  return TcpStream(static_cast<std::intptr_t>(fd.release()));
}

Result<TcpStream> TcpStream::connect_loopback(std::uint16_t port, Clock::time_point until) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid())
    return last_error();
  const auto addr = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // An interrupted connect goes on in the background just like one in progress, so both share
    // the wait below.
    if (errno != EINPROGRESS && errno != EINTR)
      return last_error();
    // A listener whose queue is full drops the handshake: the wait ends at `until`.
    const int ready = wait_ready(fd.get(), POLLOUT, until);
    if (ready < 0)
      return last_error();
    if (ready == 0)
      return os_error(ETIMEDOUT);
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
      return last_error();
    if (err != 0)
      return os_error(err);
  }
  return TcpStream(static_cast<std::intptr_t>(fd.release()));
}

// Tells which port the kernel chose when the socket was bound to port 0.
Result<std::uint16_t> TcpStream::local_port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(static_cast<int>(socket_.native()), reinterpret_cast<sockaddr*>(&addr), &len) !=
      0)
    return last_error();
  return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

Result<void> TcpStream::set_recv_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(socket_.native(), SO_RCVTIMEO, timeout);
}

Result<void> TcpStream::set_send_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(socket_.native(), SO_SNDTIMEO, timeout);
}

IoResult TcpStream::send(const char* data, std::size_t size) {
  // No SIGPIPE for a peer that went away: the error comes back as EPIPE.
  const ssize_t n = ::send(static_cast<int>(socket_.native()), data, size, MSG_NOSIGNAL);
  if (n < 0)
    return io_error(errno);
  // The count can be less than `size`; sending the rest is left to the caller.
  return {IoStatus::Ok, static_cast<std::size_t>(n), 0};
}

IoResult TcpStream::recv(char* buffer, std::size_t size) {
  const ssize_t n = ::recv(static_cast<int>(socket_.native()), buffer, size, 0);
  if (n < 0)
    return io_error(errno);
  // The peer has ended its sending side. A `size` of 0 would also read as Closed.
  if (n == 0)
    return {IoStatus::Closed, 0, 0};
  return {IoStatus::Ok, static_cast<std::size_t>(n), 0};
}

Result<TcpStream> listen_loopback(std::uint16_t port, int backlog, bool as_server) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid())
    return last_error();
  // Servers (uvicorn among them) bind this way; without it a port whose last
  // connections linger in TIME_WAIT would count as taken for a minute. A live
  // listener still makes the bind fail.
  const int on = 1;
  if (as_server && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return last_error();
  const auto addr = loopback(port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return last_error();
  if (::listen(fd.get(), backlog) != 0)
    return last_error();
  return TcpStream(static_cast<std::intptr_t>(fd.release()));
}

} // namespace mx::platform
