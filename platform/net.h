// IPv4 loopback TCP: a client stream, blocking or bounded by a point in time, and
// the free-port pick.
#pragma once

#include "platform/handle.h"
#include "platform/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace mx::platform {

enum class IoStatus {
  Ok,          // `bytes` moved (recv: > 0)
  Closed,      // orderly close or shut down by the peer
  TimedOut,    // the time-out passed, or the call would block
  Interrupted, // EINTR / WSAEINTR: repeat the call
  Failed,      // any other error; see `error`
};

struct IoResult {
  IoStatus status = IoStatus::Failed;
  std::size_t bytes = 0;
  int error = 0; // OS code when Failed
};

class TcpStream {
public:
  using Clock = std::chrono::steady_clock;

  // Blocking connect to 127.0.0.1:port, no time limit of our own.
  static Result<TcpStream> connect_loopback(std::uint16_t port);

  // Connect to 127.0.0.1:port that gives up at `until`. The stream it gives is
  // non-blocking: use the send and recv that take a time limit on it.
  static Result<TcpStream> connect_loopback(std::uint16_t port, Clock::time_point until);

  // The port of this end of a connected stream.
  Result<std::uint16_t> local_port() const;

  Result<void> set_recv_timeout(std::chrono::milliseconds timeout);
  Result<void> set_send_timeout(std::chrono::milliseconds timeout);

  IoResult send(const char* data, std::size_t size);
  IoResult recv(char* buffer, std::size_t size);

  // Wait at most until `until` for the stream to be ready, then move what can be
  // moved at once. TimedOut once `until` has passed.
  IoResult send(const char* data, std::size_t size, Clock::time_point until);
  IoResult recv(char* buffer, std::size_t size, Clock::time_point until);

  TcpStream() = default;
  explicit TcpStream(std::intptr_t socket) : socket_(socket) {}

private:
  // The OS half of the waits above: whether `code` means the call would block,
  // and a wait for the stream to be ready (Ok), TimedOut once `until` passed.
  static bool would_block(int code);
  IoResult wait_until(bool write, Clock::time_point until) const;
  // `io` (a send or recv) repeated until it moves bytes, fails or `until` passes.
  template <class Io> IoResult retry_until(bool write, Clock::time_point until, Io io);
  Owned<close_socket> socket_;
};

// Binds a listening socket to 127.0.0.1 port 0 with `backlog`, reads the port the
// system chose, and closes the socket again.
Result<std::uint16_t> bind_free_loopback_port(int backlog);

// Whether a listening socket can be bound to 127.0.0.1:`port` right now, as a
// server binds it (Linux: with SO_REUSEADDR, so the previous run's closed
// connections do not count); the socket is closed again at once.
Result<void> try_bind_loopback_port(std::uint16_t port, int backlog);

// The OS half of both: a socket listening on 127.0.0.1:`port`, bound as the
// check above says when `as_server`.
Result<TcpStream> listen_loopback(std::uint16_t port, int backlog, bool as_server);

} // namespace mx::platform
