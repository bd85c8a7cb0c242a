/*
 * Passes a socket from one stream to another, and builds the time-limited send and recv from the
 * plain ones: try first, wait for readiness only if the call would block, then try again.
 */
#include "platform/net.h"

#include <utility>

namespace mx::platform {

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

IoResult TcpStream::send(const char* data, std::size_t size, Clock::time_point until) {
  for (;;) {
    const auto r = send(data, size);
    if (r.status == IoStatus::Interrupted)
      continue;
    // The status alone does not tell a call that would block from other time-outs, so the code is
    // checked too.
    if (r.status != IoStatus::TimedOut || !would_block(r.error))
      return r;
    // `until` is a fixed point in time, so repeated rounds never extend the limit.
    if (const auto ready = wait_until(true, until); ready.status != IoStatus::Ok)
      return ready;
  }
}

IoResult TcpStream::recv(char* buffer, std::size_t size, Clock::time_point until) {
  for (;;) {
    const auto r = recv(buffer, size);
    if (r.status == IoStatus::Interrupted)
      continue;
    if (r.status != IoStatus::TimedOut || !would_block(r.error))
      return r;
    if (const auto ready = wait_until(false, until); ready.status != IoStatus::Ok)
      return ready;
  }
}

} // namespace mx::platform
