// Is the backend up yet? One health request per cycle, an exit check between
// cycles, until an answer from the backend itself, an exit or the deadline.
#pragma once

#include "backend/slot.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mx::backend {

inline constexpr std::string_view kHealthRequest =
    "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
static_assert(kHealthRequest.size() == 60);

inline constexpr std::chrono::milliseconds kProbeIoTimeout{2000};
inline constexpr std::chrono::milliseconds kProbePause{200};
inline constexpr std::size_t kReadChunk = 1024;
// More than any health answer needs; what came by then is judged.
inline constexpr std::size_t kAnswerCap = 64 * 1024;

// Healthy: not empty, holds "200" anywhere, and "ok" in double quotes in any ASCII case.
bool is_healthy_answer(std::string_view bytes);

struct ProbeResult {
  // Why the probe stopped reading.
  enum class End {
    NoConnection, // the connect failed or did not finish in time
    Failed,       // a send or read error: what came is discarded
    Closed,       // the backend closed the connection
    Settled,      // the answer is healthy: more bytes cannot change that
    Cap,          // kAnswerCap bytes came
    Idle,         // nothing came for kProbeIoTimeout
    Deadline,     // the attempt's deadline passed
  };
  bool healthy = false;
  End end = End::NoConnection;
};

// One connection, one request, the answer judged. Nothing of it outlasts
// `deadline`: connect, send and every read end there, and what came is judged.
ProbeResult probe_health(std::uint16_t port, std::chrono::steady_clock::time_point deadline);

struct WaitOutcome {
  enum class Kind {
    Ready,
    Exited, // the recorded backend ended by itself; see `status`
    TimedOut,
    Stopped, // the slot was closed: the program is ending
  };
  Kind kind = Kind::TimedOut;
  platform::ExitStatus status;
};

// A healthy answer counts only while the backend still runs and when every socket
// listening for 127.0.0.1:`port` is held by the backend's tree (headed by
// `tree_root`, see Process::tree_root); an answer from anyone else is a failed
// cycle. Returns by the deadline.
WaitOutcome wait_for_backend(std::uint16_t port, std::chrono::steady_clock::time_point deadline,
                             BackendSlot& slot, long tree_root);

} // namespace mx::backend
