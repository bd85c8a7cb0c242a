#include "platform/port_owner.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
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

// Could a listener bound to this address take a connection to 127.0.0.1?
bool takes_loopback_v4(const std::uint8_t* a) {
  static constexpr std::uint8_t kLoopback[4] = {127, 0, 0, 1}, kAny[4] = {0, 0, 0, 0};
  return std::memcmp(a, kLoopback, 4) == 0 || std::memcmp(a, kAny, 4) == 0;
}

bool takes_loopback_v6(const std::uint8_t* a) {
  static constexpr std::uint8_t kAny[16] = {};
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // A dual-stack "::" listener takes IPv4 connections unless it is v6-only, which
  // this table does not tell: counted, so that a stranger's is never overlooked.
  return std::memcmp(a, kAny, 16) == 0 ||
         (std::memcmp(a, kMapped, 12) == 0 && takes_loopback_v4(a + 12));
}

// Inodes of the listening sockets for the port in one of /proc/net/tcp{,6}.
bool collect_listeners(const char* table, std::size_t address_size, std::uint16_t port,
                       std::set<unsigned long>& inodes) {
  std::ifstream in(table);
  if (!in)
    return false;
  std::string line;
  std::getline(in, line); // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    const auto colon = local.find(':');
    if (state != kListenState || colon == std::string::npos)
      continue;
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port)
      continue;
    std::array<std::uint8_t, 16> address{};
    if (!parse_address(local.substr(0, colon), address.data(), address_size))
      continue;
    const bool loopback =
        address_size == 4 ? takes_loopback_v4(address.data()) : takes_loopback_v6(address.data());
    if (loopback)
      inodes.insert(inode);
  }
  return true;
}

// Drops from `inodes` every socket that one of the process's descriptors holds.
void remove_held(long pid, std::set<unsigned long>& inodes) {
  const auto dir_path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(dir_path.c_str());
  if (!dir)
    return;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.')
      continue;
    char target[64];
    const auto link = dir_path + "/" + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
      continue;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1)
      inodes.erase(inode);
  }
  ::closedir(dir);
}

} // namespace

bool loopback_listener_held_by(std::uint16_t port, const std::vector<long>& pids) {
  std::set<unsigned long> inodes;
  const bool v4 = collect_listeners("/proc/net/tcp", 4, port, inodes);
  collect_listeners("/proc/net/tcp6", 16, port, inodes); // absent without IPv6
  if (!v4 || inodes.empty())
    return false;
  for (long pid : pids) {
    remove_held(pid, inodes);
    if (inodes.empty())
      return true;
  }
  return false;
}

} // namespace mx::platform
