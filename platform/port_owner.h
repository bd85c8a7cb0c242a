// Who answered on a loopback port: between the free-port pick and the backend's
// bind, any local process can take the port, or serve it under another address.
// What counts is the socket that took our own connection, not who listens.
#pragma once

#include <cstdint>
#include <vector>

namespace mx::platform {

// A TCP connection this process made from 127.0.0.1 to 127.0.0.1.
struct LoopbackConnection {
  std::uint16_t server_port = 0; // the port connected to
  std::uint16_t client_port = 0; // this end's own port
};

// The server end of such a connection: the socket a listener accepted for it.
enum class ServerEnd {
  Held,    // one of the given processes holds it
  Foreign, // accepted, and none of them holds it
  Pending, // not accepted (yet), already closed, or the system cannot tell
};

// Linux: the socket's inode from /proc/net/tcp{,6}, looked for among the
// descriptors of `pids`. Windows: the owner of the connection's row in the TCP
// table; owner 0 (Wine gives it for all) counts as held: no process can be told.
ServerEnd server_end_of(const LoopbackConnection& connection, const std::vector<long>& pids);

} // namespace mx::platform
