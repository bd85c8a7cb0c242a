/*
 * Opens, accepts settings for and moves bytes over IPv4 TCP sockets bound or connected to the
 * loopback address. Each socket comes from new_tcp_socket, which starts Winsock first, and goes
 * straight into a TcpStream, so an early return closes it. Setup steps report an Error, while
 * transfers and waits give an IoResult whose status tells a retry from an end. Both are built from
 * the calling thread's last Winsock error, which must be read before another Winsock call can
 * replace it.
 */
#include "platform/net.h"
#include "platform/error.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <mutex>

namespace mx::platform {

namespace {

// Winsock is started once for the life of the process and never cleaned up:
// other threads may still hold sockets at exit.
bool start_winsock() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data;
    result = WSAStartup(MAKEWORD(2, 2), &data);
  });
  // WSAStartup returns its error instead of setting it, and runs for the first caller only.
  // Storing the result as this thread's last error lets socket_error report it to later callers
  // too.
  if (result != 0)
    WSASetLastError(result);
  return result == 0;
}

SOCKET as_socket(std::intptr_t s) {
  return static_cast<SOCKET>(s);
}

Error socket_error() {
  return os_error(WSAGetLastError());
}

// A new TCP socket, Winsock started first. Not inherited: a child started
// meanwhile must not keep our connection open.
Result<SOCKET> new_tcp_socket() {
  if (!start_winsock())
    return socket_error();
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET)
    return socket_error();
  return s;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Must run right after the failed call. The raw code is kept beside the status because two codes
// share TimedOut.
IoResult io_failure() {
  const int code = WSAGetLastError();
  switch (code) {
  case WSAEINTR:
    return {IoStatus::Interrupted, 0, code};
  case WSAETIMEDOUT:
  case WSAEWOULDBLOCK:
    return {IoStatus::TimedOut, 0, code};
  case WSAESHUTDOWN:
    return {IoStatus::Closed, 0, code};
  default:
    return {IoStatus::Failed, 0, code};
  }
}

Result<void> set_timeout(SOCKET s, int option, std::chrono::milliseconds timeout) {
  // Winsock takes a DWORD of milliseconds here, not a timeval.
  const DWORD ms = static_cast<DWORD>(timeout.count());
  if (setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) ==
      SOCKET_ERROR)
    return socket_error();
  return {};
}

// Waits until `s` is ready to read (or write) or `until` passes: 1 ready, 0 time
// over, -1 failed (WSAGetLastError). A failed connect shows in the except set.
int wait_ready(SOCKET s, bool write, TcpStream::Clock::time_point until) {
  for (;;) {
    // Rounded up: with 0.4 microseconds left, rounding down would give 0 and end the wait early.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(until - TcpStream::Clock::now());
    // A deadline already past becomes 0, a plain poll, and a distant one waits at most 1000
    // seconds per select. 2,500,000 microseconds split into 2 seconds and 500,000 microseconds.
    const long long us = std::clamp<long long>(left.count(), 0, 1000LL * 1000 * 1000);
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval tv{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
    // Winsock ignores the first argument. A socket in the except set counts in rc as well, so a
    // failed connect also returns 1 and the caller must ask for its error.
    const int rc = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &tv);
    if (rc == SOCKET_ERROR && WSAGetLastError() == WSAEINTR)
      continue;
    if (rc == SOCKET_ERROR)
      return -1;
    if (rc > 0)
      return 1;
    // Only a select that was given no time ends the wait. After a longer one the loop works out
    // the remainder again, so a clamped wait goes on and the deadline gets a last poll.
    if (us == 0)
      return 0;
  }
}

} // namespace

// Tells a nonblocking socket that had nothing ready from an expired timeout, as io_failure turns
// both into TimedOut.
bool TcpStream::would_block(int code) {
  return code == WSAEWOULDBLOCK;
}

// Ok means that a transfer will not block, not that it will succeed: a socket with an error
// pending may count as ready too.
IoResult TcpStream::wait_until(bool write, Clock::time_point until) const {
  const int ready = wait_ready(as_socket(socket_.native()), write, until);
  if (ready > 0)
    return {IoStatus::Ok, 0, 0};
  return ready == 0 ? IoResult{IoStatus::TimedOut, 0, WSAETIMEDOUT} : io_failure();
}

void close_socket(std::intptr_t native) {
  closesocket(as_socket(native));
}

Result<TcpStream> TcpStream::connect_loopback(std::uint16_t port) {
  const auto made = new_tcp_socket();
  if (!made)
    return made.error();
  const SOCKET s = *made;
  TcpStream stream(static_cast<std::intptr_t>(s));
  const sockaddr_in addr = loopback(port);
  // The socket is still blocking, so the system decides how long this may take. The error is read
  // before stream is destroyed, so closing the socket cannot replace it.
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR)
    return socket_error();
  return stream;
}

// Connects within a deadline by making the socket nonblocking. It stays so in the returned stream:
// a send or recv that cannot proceed gives TimedOut at once, and wait_until does the waiting.
Result<TcpStream> TcpStream::connect_loopback(std::uint16_t port, Clock::time_point until) {
  const auto made = new_tcp_socket();
  if (!made)
    return made.error();
  const SOCKET s = *made;
  TcpStream stream(static_cast<std::intptr_t>(s));
  u_long nonblocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonblocking) == SOCKET_ERROR)
    return socket_error();
  const sockaddr_in addr = loopback(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) {
    if (WSAGetLastError() != WSAEWOULDBLOCK)
      return socket_error();
    const int ready = wait_ready(s, true, until);
    if (ready < 0)
      return socket_error();
    if (ready == 0)
      return os_error(WSAETIMEDOUT);
    // Readiness only says that the attempt is over. SO_ERROR holds its outcome: 0 for connected,
    // otherwise the reason, such as a refusal.
    int err = 0;
    int len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == SOCKET_ERROR)
      return socket_error();
    if (err != 0)
      return os_error(err);
  }
  return stream;
}

// Gives the actual port after a bind to port 0, where the system picks one.
Result<std::uint16_t> TcpStream::local_port() const {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (getsockname(as_socket(socket_.native()), reinterpret_cast<sockaddr*>(&addr), &len) ==
      SOCKET_ERROR)
    return socket_error();
  return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

Result<void> TcpStream::set_recv_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(as_socket(socket_.native()), SO_RCVTIMEO, timeout);
}

Result<void> TcpStream::set_send_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(as_socket(socket_.native()), SO_SNDTIMEO, timeout);
}

IoResult TcpStream::send(const char* data, std::size_t size) {
  // Winsock takes the length as an int, so a larger size is cut to INT_MAX. Fewer bytes than asked
  // may be sent; the caller goes on from the returned count.
  const int n = ::send(as_socket(socket_.native()), data,
                       static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  if (n == SOCKET_ERROR)
    return io_failure();
  return {IoStatus::Ok, static_cast<std::size_t>(n), 0};
}

IoResult TcpStream::recv(char* buffer, std::size_t size) {
  const int n = ::recv(as_socket(socket_.native()), buffer,
                       static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  if (n == SOCKET_ERROR)
    return io_failure();
  // The peer has finished sending: an orderly end, so the code is 0.
  if (n == 0)
    return {IoStatus::Closed, 0, 0};
  return {IoStatus::Ok, static_cast<std::size_t>(n), 0};
}

Result<TcpStream> listen_loopback(std::uint16_t port, int backlog, bool as_server) {
  const auto made = new_tcp_socket();
  if (!made)
    return made.error();
  const SOCKET s = *made;
  TcpStream listener(static_cast<std::intptr_t>(s)); // closes the socket on every path
  // Closed connections never block a bind here; exclusive use keeps the check
  // from succeeding beside another process's socket.
  const BOOL on = TRUE;
  if (as_server && ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                                reinterpret_cast<const char*>(&on), sizeof on) == SOCKET_ERROR)
    return socket_error();
  const sockaddr_in addr = loopback(port);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR)
    return socket_error();
  if (::listen(s, backlog) == SOCKET_ERROR)
    return socket_error();
  return listener;
}

} // namespace mx::platform
