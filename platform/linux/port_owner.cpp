#include "platform/port_owner.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace mx::platform {

namespace {

constexpr const char* kListenState = "0A";

// "ADDRESS:PORT" of one table row as the kernel prints it, for 127.0.0.1 itself
// (tcp) or mapped into IPv6 (tcp6: a dual-stack listener's connections): each
// 32-bit word of the address in host order, in hex.
std::string loopback_v4_end(std::size_t address_size, std::uint16_t port) {
  static constexpr std::uint8_t kLoopback[4] = {127, 0, 0, 1}, kMapped[4] = {0, 0, 0xff, 0xff};
  std::uint32_t loopback, mapped;
  std::memcpy(&loopback, kLoopback, 4);
  std::memcpy(&mapped, kMapped, 4);
  char text[64];
  if (address_size == 4)
    std::snprintf(text, sizeof text, "%08X:%04X", loopback, port);
  else
    std::snprintf(text, sizeof text, "0000000000000000%08X%08X:%04X", mapped, loopback, port);
  return text;
}

// The inode of the connection's server end in one of /proc/net/tcp{,6}: 0 while
// no descriptor holds it (not accepted yet, or closed). False: no such row.
bool find_server_end(const char* table, std::size_t address_size, const LoopbackConnection& c,
                     unsigned long& inode) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line); // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long row_inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> row_inode))
      continue;
    if (state != kListenState && local == loopback_v4_end(address_size, c.server_port) &&
        remote == loopback_v4_end(address_size, c.client_port)) {
      inode = row_inode;
      return true;
    }
  }
  return false;
}

// Whether one of the process's descriptors is the socket `inode`.
bool holds_socket(long pid, unsigned long inode) {
  const auto dir_path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(dir_path.c_str());
  if (!dir)
    return false;
  bool held = false;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.')
      continue;
    char target[64];
    const auto link = dir_path + "/" + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
      continue;
    target[n] = '\0';
    unsigned long found = 0;
    if (std::sscanf(target, "socket:[%lu]", &found) == 1 && found == inode) {
      held = true;
      break;
    }
  }
  ::closedir(dir);
  return held;
}

} // namespace

ServerEnd server_end_of(const LoopbackConnection& connection, const std::vector<long>& pids) {
  // A connection to its own port is no server's (a self-connect with nobody listening).
  if (connection.server_port == connection.client_port)
    return ServerEnd::Pending;
  unsigned long inode = 0;
  if (!find_server_end("/proc/net/tcp", 4, connection, inode) &&
      !find_server_end("/proc/net/tcp6", 16, connection, inode)) // absent without IPv6
    return ServerEnd::Pending;
  if (inode == 0)
    return ServerEnd::Pending;
  for (long pid : pids)
    if (holds_socket(pid, inode))
      return ServerEnd::Held;
  return ServerEnd::Foreign;
}

} // namespace mx::platform
