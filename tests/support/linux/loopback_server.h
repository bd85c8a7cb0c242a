// A loopback TCP server on a thread that runs a scripted handler for each
// connection, one at a time, and the socket steps those handlers are made of.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace mx::test {

class LoopbackServer {
public:
  // Runs with the accepted socket; it is closed when the handler returns.
  using Handler = std::function<void(int fd)>;
  // V4: 127.0.0.1; V6: [::1]; V6Any: [::], IPv6 only (never takes an IPv4 connection).
  enum class Family { V4, V6, V6Any };

  // `port` 0: one the system picks. Check bound() for a port of the caller's choice.
  explicit LoopbackServer(Handler handler, std::uint16_t port = 0, Family family = Family::V4);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // 0 when the server could not listen (taken port, no IPv6 loopback here).
  std::uint16_t port() const { return port_; }
  bool bound() const { return port_ != 0; }
  int connections() const { return connections_; }

private:
  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Reads until the end of the request head (or the peer stops sending).
std::string read_request(int fd);

// Waits until the peer closes its end.
void drain(int fd);

// False once the peer is gone.
bool send_all(int fd, const std::string& data);

// Closes with a reset instead of an orderly end.
void reset(int fd);

} // namespace mx::test
