// Is the backend up yet? One health request per cycle, an exit check between
// cycles, until an answer, an exit or the deadline.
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

// Healthy: not empty, holds "200" anywhere, and "ok" in double quotes in any ASCII case.
bool is_healthy_answer(std::string_view bytes);

// One connection, one request, the whole answer judged. Any error: not healthy.
bool probe_health(std::uint16_t port);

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

// The deadline is tested only when a cycle begins, so a started cycle always ends.
WaitOutcome wait_for_backend(std::uint16_t port, std::chrono::steady_clock::time_point deadline,
                             BackendSlot& slot);

} // namespace mx::backend
