/*
 * Adds a deadline to the plain send and recv by trying the call first and waiting only when it
 * would block, and probes loopback ports with a short-lived listener.
 */
#include "platform/net.h"

namespace mx::platform {

template <class Io> IoResult TcpStream::retry_until(bool write, Clock::time_point until, Io io) {
  for (;;) {
    const auto r = io();
    if (r.status == IoStatus::Interrupted)
      continue;
    if (r.status != IoStatus::TimedOut || !would_block(r.error))
      return r;
    // `until` is a fixed point in time, so repeated waits never extend the limit.
    if (const auto ready = wait_until(write, until); ready.status != IoStatus::Ok)
      return ready;
  }
}

IoResult TcpStream::send(const char* data, std::size_t size, Clock::time_point until) {
  return retry_until(true, until, [&] { return send(data, size); });
}

IoResult TcpStream::recv(char* buffer, std::size_t size, Clock::time_point until) {
  return retry_until(false, until, [&] { return recv(buffer, size); });
}

Result<std::uint16_t> bind_free_loopback_port(int backlog) {
  const auto listener = listen_loopback(0, backlog, false);
  if (!listener)
    return listener.error();
  // Read while the listener is still open; its destructor then frees the port for anyone.
  return listener->local_port();
}

Result<void> try_bind_loopback_port(std::uint16_t port, int backlog) {
  if (const auto listener = listen_loopback(port, backlog, true); !listener)
    return listener.error();
  return {};
}

} // namespace mx::platform
