#include "platform/port_owner.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace mx::platform {

namespace {

constexpr const char* kListenState = "0A";

// The kernel prints an address as 32-bit words in host order: copying each word
// back into memory gives the bytes in network order again.
bool parse_address(const std::string& hex, std::uint8_t* out, std::size_t size) {
  if (hex.size() != size * 2)
    return false;
  for (std::size_t word = 0; word < size / 4; ++word) {
    char* end = nullptr;
    const std::string part = hex.substr(word * 8, 8);
    const auto value = static_cast<std::uint32_t>(std::strtoul(part.c_str(), &end, 16));
    if (*end != '\0')
      return false;
    std::memcpy(out + word * 4, &value, 4);
  }
  return true;
}

// "ADDRESS:PORT" of one table row: 127.0.0.1 itself (tcp) or mapped into IPv6
// (tcp6: a dual-stack listener's connections), on `port`.
bool is_loopback_v4_end(const std::string& field, std::size_t address_size, std::uint16_t port) {
  static constexpr std::uint8_t kLoopback[4] = {127, 0, 0, 1};
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  const auto colon = field.find(':');
  if (colon == std::string::npos || std::strtoul(field.c_str() + colon + 1, nullptr, 16) != port)
    return false;
  std::array<std::uint8_t, 16> a{};
  if (!parse_address(field.substr(0, colon), a.data(), address_size))
    return false;
  if (address_size == 4)
    return std::memcmp(a.data(), kLoopback, 4) == 0;
  return std::memcmp(a.data(), kMapped, 12) == 0 && std::memcmp(a.data() + 12, kLoopback, 4) == 0;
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
    if (state != kListenState && is_loopback_v4_end(local, address_size, c.server_port) &&
        is_loopback_v4_end(remote, address_size, c.client_port)) {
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
