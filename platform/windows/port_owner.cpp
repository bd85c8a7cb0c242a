#include "platform/port_owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace mx::platform {

namespace {

// The connection table of one address family; empty on failure. Under loopback
// churn it grew between size query and read four times running: room to spare.
std::vector<unsigned char> connection_table(ULONG family) {
  std::vector<unsigned char> buffer;
  DWORD size = 4096;
  for (int tries = 0; tries < 4; ++tries) {
    buffer.resize(size);
    const DWORD rc = GetExtendedTcpTable(buffer.data(), &size, FALSE, family,
                                         TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (rc == NO_ERROR)
      return buffer;
    if (rc != ERROR_INSUFFICIENT_BUFFER)
      break;
    size += size / 2;
  }
  return {};
}

std::uint16_t port_of(DWORD field) {
  return ntohs(static_cast<u_short>(field & 0xffff));
}

// 127.0.0.1 mapped into IPv6: a dual-stack listener's connections.
bool is_mapped_loopback(const UCHAR* a) {
  static constexpr UCHAR kMapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  return std::memcmp(a, kMapped, 16) == 0;
}

// The owner of the connection's server-end row, if the table has one.
std::optional<DWORD> server_end_owner(const LoopbackConnection& c) {
  if (const auto v4 = connection_table(AF_INET); !v4.empty()) {
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const auto& row = t->table[i];
      if (row.dwLocalAddr == htonl(INADDR_LOOPBACK) && port_of(row.dwLocalPort) == c.server_port &&
          row.dwRemoteAddr == htonl(INADDR_LOOPBACK) && port_of(row.dwRemotePort) == c.client_port)
        return row.dwOwningPid;
    }
  }
  if (const auto v6 = connection_table(AF_INET6); !v6.empty()) {
    const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const auto& row = t->table[i];
      if (is_mapped_loopback(row.ucLocalAddr) && port_of(row.dwLocalPort) == c.server_port &&
          is_mapped_loopback(row.ucRemoteAddr) && port_of(row.dwRemotePort) == c.client_port)
        return row.dwOwningPid;
    }
  }
  return std::nullopt;
}

} // namespace

ServerEnd server_end_of(const LoopbackConnection& connection, const std::vector<long>& pids) {
  if (connection.server_port == connection.client_port)
    return ServerEnd::Pending;
  const auto owner = server_end_owner(connection);
  if (!owner)
    return ServerEnd::Pending;
  // Owner 0 is no process: Wine reports it for every socket, not knowing the owner.
  if (*owner == 0 || std::find(pids.begin(), pids.end(), static_cast<long>(*owner)) != pids.end())
    return ServerEnd::Held;
  return ServerEnd::Foreign;
}

} // namespace mx::platform
