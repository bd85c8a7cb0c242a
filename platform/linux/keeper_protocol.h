// What the launcher and its keeper (marlowix-keeper) say to each other. The keeper
// is started as
//   marlowix-keeper <kKeeperProtocol> PROGRAM ARGV0 ARGS...
// with a SOCK_SEQPACKET socket on fd kKeeperSocketFd, the child's working folder
// and standard streams, and the child's environment. It starts PROGRAM as its
// child, stays its parent and the subreaper of everything it starts, and stops
// all of it once the launcher's end of the socket reads end-of-file.
#pragma once

#include <cstdint>

namespace mx::platform::linux_os {

inline constexpr const char* kKeeperName = "marlowix-keeper";
// Changes with any change of this protocol: a keeper from another build refuses.
inline constexpr const char* kKeeperProtocol = "--protocol=2";
inline constexpr int kKeeperSocketFd = 3;

struct KeeperMessage {
  enum Kind : std::int32_t {
    Started = 1, // value: the child's pid, which leads a group of its own
    Failed = 2,  // value: errno of the failed start; the keeper ends
    Exited = 3,  // value: 0 exit code / 1 signal; detail: the code or signal
  };
  std::int32_t kind = 0;
  std::int32_t value = 0;
  std::int32_t detail = 0;
};

} // namespace mx::platform::linux_os
