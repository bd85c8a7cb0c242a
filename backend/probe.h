// Is the backend up yet? One health request per cycle, an exit check between
// cycles, until an answer from the backend itself, an exit or the deadline.
#pragma once

#include "backend/slot.h"
#include "platform/port_owner.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mx::backend {

inline constexpr std::string_view kHealthRequest =
    "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
static_assert(kHealthRequest.size() == 60);

inline constexpr std::string_view kTokenHeader = "X-Quarn-Token";
// A header of the healthy answer by which a backend says it takes the token:
// only then does the window's first address carry it, which a backend that
// ignores it would keep in its address and its access log.
inline constexpr std::string_view kTokenTakenHeader = "X-Quarn-Token-Taken";

// kHealthRequest, with `token` in a kTokenHeader header when there is one.
std::string health_request(std::string_view token);

inline constexpr std::chrono::milliseconds kProbeIoTimeout{2000};
inline constexpr std::chrono::milliseconds kProbePause{200};
inline constexpr std::size_t kReadChunk = 1024;
// More than any health answer needs; what came by then is judged.
inline constexpr std::size_t kAnswerCap = 64 * 1024;
// How often the probe looks whether its connection has been accepted: from the
// first pause, doubled up to the last.
inline constexpr std::chrono::milliseconds kAcceptPollFirst{1};
inline constexpr std::chrono::milliseconds kAcceptPollLast{32};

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
    Idle,         // not accepted, or nothing came, for kProbeIoTimeout
    Deadline,     // the attempt's deadline passed
    Foreign,      // accepted by a process that is not the backend: nothing sent
  };
  bool healthy = false;
  End end = End::NoConnection;
  bool token_taken = false; // healthy, and the answer had kTokenTakenHeader
};

// Who holds the server end of the probe's connection (see platform/port_owner.h).
using ServerEndCheck = std::function<platform::ServerEnd(const platform::LoopbackConnection&)>;

// One connection, one request, the answer judged. The request goes out only once
// `server_end` says the backend holds the socket that accepted the connection,
// so the answer is the backend's whoever else listens, and only it sees `token`.
// Nothing outlasts `deadline`; what came by then is judged.
ProbeResult probe_health(std::uint16_t port, std::chrono::steady_clock::time_point deadline,
                         const ServerEndCheck& server_end, std::string_view token = {});

struct WaitOutcome {
  enum class Kind {
    Ready,
    Exited, // the recorded backend ended by itself; see `status`
    TimedOut,
    Stopped, // the slot was closed: the program is ending
  };
  Kind kind = Kind::TimedOut;
  platform::ExitStatus status;
  bool token_taken = false; // Ready, and the backend takes the token
};

// A healthy answer counts only while the backend still runs and when the slot's
// tree holds the socket that gave it (BackendSlot::server_end_of); an answer from
// anyone else is a failed cycle. Returns by the deadline. The probes carry `token`.
WaitOutcome wait_for_backend(std::uint16_t port, std::chrono::steady_clock::time_point deadline,
                             BackendSlot& slot, std::string_view token = {});

} // namespace mx::backend
