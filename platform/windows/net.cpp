#include "platform/net.h"
#include "platform/error.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <mutex>
#include <utility>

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

// Not inherited: a child started meanwhile must not keep our connection open.
SOCKET new_tcp_socket() {
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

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

} // namespace

TcpStream::TcpStream(TcpStream&& other) noexcept : socket_(std::exchange(other.socket_, -1)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = std::exchange(other.socket_, -1);
  }
  return *this;
}

TcpStream::~TcpStream() {
  close();
}

void TcpStream::close() {
  if (socket_ != -1)
    closesocket(as_socket(socket_));
  socket_ = -1;
}

Result<TcpStream> TcpStream::connect_loopback(std::uint16_t port) {
  if (!start_winsock())
    return socket_error();
  SOCKET s = new_tcp_socket();
  if (s == INVALID_SOCKET)
    return socket_error();
  TcpStream stream(static_cast<std::intptr_t>(s));
  const sockaddr_in addr = loopback(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR)
    return socket_error();
  return stream;
}

Result<void> TcpStream::set_recv_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(as_socket(socket_), SO_RCVTIMEO, timeout);
}

Result<void> TcpStream::set_send_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(as_socket(socket_), SO_SNDTIMEO, timeout);
}

IoResult TcpStream::send(const char* data, std::size_t size) {
  const int n =
      ::send(as_socket(socket_), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  if (n == SOCKET_ERROR)
    return io_failure();
  return {IoStatus::Ok, static_cast<std::size_t>(n), 0};
}

IoResult TcpStream::recv(char* buffer, std::size_t size) {
  const int n =
      ::recv(as_socket(socket_), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  if (n == SOCKET_ERROR)
    return io_failure();
  if (n == 0)
    return {IoStatus::Closed, 0, 0};
  return {IoStatus::Ok, static_cast<std::size_t>(n), 0};
}

Result<std::uint16_t> bind_free_loopback_port(int backlog) {
  if (!start_winsock())
    return socket_error();
  SOCKET s = new_tcp_socket();
  if (s == INVALID_SOCKET)
    return socket_error();
  TcpStream guard(static_cast<std::intptr_t>(s)); // closes the socket on every path
  sockaddr_in addr = loopback(0);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR)
    return socket_error();
  if (::listen(s, backlog) == SOCKET_ERROR)
    return socket_error();
  int len = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == SOCKET_ERROR)
    return socket_error();
  return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

} // namespace mx::platform
