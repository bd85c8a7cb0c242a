#include "platform/port_owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace mx::platform {

namespace {

// The listener table of one address family; empty on failure. The table can grow
// between the size query and the read: asked again a few times.
std::vector<unsigned char> listener_table(ULONG family) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  for (int tries = 0; tries < 4; ++tries) {
    buffer.resize(size);
    const DWORD rc = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                         family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR)
      return buffer;
    if (rc != ERROR_INSUFFICIENT_BUFFER)
      break;
  }
  return {};
}

std::uint16_t port_of(DWORD field) {
  return ntohs(static_cast<u_short>(field & 0xffff));
}

} // namespace

bool loopback_listener_held_by(std::uint16_t port, const std::vector<long>& pids) {
  std::vector<DWORD> owners;
  const auto v4 = listener_table(AF_INET);
  if (v4.empty())
    return false;
  const auto* t4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
  for (DWORD i = 0; i < t4->dwNumEntries; ++i) {
    const auto& row = t4->table[i];
    const bool loopback =
        row.dwLocalAddr == htonl(INADDR_LOOPBACK) || row.dwLocalAddr == htonl(INADDR_ANY);
    if (port_of(row.dwLocalPort) == port && loopback)
      owners.push_back(row.dwOwningPid);
  }
  // A dual-stack "::" listener may take IPv4 connections too.
  if (const auto v6 = listener_table(AF_INET6); !v6.empty()) {
    const auto* t6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
    static constexpr UCHAR kAny[16] = {};
    for (DWORD i = 0; i < t6->dwNumEntries; ++i) {
      const auto& row = t6->table[i];
      if (port_of(row.dwLocalPort) == port && std::memcmp(row.ucLocalAddr, kAny, 16) == 0)
        owners.push_back(row.dwOwningPid);
    }
  }
  if (owners.empty())
    return false;
  // Owner 0 is no process: Wine reports it for every socket, not knowing the
  // owner. Such a listener is not held against the backend.
  return std::all_of(owners.begin(), owners.end(), [&](DWORD owner) {
    return owner == 0 ||
           std::find(pids.begin(), pids.end(), static_cast<long>(owner)) != pids.end();
  });
}

} // namespace mx::platform
