// Who holds the socket that answers on a loopback port: between the free-port pick
// and the backend's bind, any local process can take the port.
#pragma once

#include <cstdint>
#include <vector>

namespace mx::platform {

// True when at least one socket listens for connections to 127.0.0.1:`port` and
// every such socket is held by one of `pids`. False when none listens, when one is
// held by any other process, or when the system cannot tell. Windows: a listener
// whose owner the TCP table leaves at 0 (Wine does for all) counts as held.
bool loopback_listener_held_by(std::uint16_t port, const std::vector<long>& pids);

} // namespace mx::platform
