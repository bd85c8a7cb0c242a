// The one place the running backend is kept, shared by the supervisor thread and
// the UI thread's exit event.
#pragma once

#include "platform/port_owner.h"
#include "platform/process.h"
#include "platform/result.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace mx::backend {

// How long the exit waits for a process creation still in flight; past it the
// tree's lifeline stops what was created once the launcher has gone.
inline constexpr std::chrono::seconds kSpawnWaitOnClose{5};

// What the slot holds at one moment.
struct SlotState {
  enum class Kind {
    Empty,   // nothing recorded
    Running, // still running, or the system could not tell
    Ended,   // ended with `status`; it stays in the slot
    Closed,  // the program is ending: nothing will be recorded any more
  };
  Kind kind = Kind::Empty;
  platform::ExitStatus status;
};

// What a launch came to, when the process could be created.
enum class Launched {
  Recorded, // the new process runs and the slot holds it
  Closed,   // the slot was closed: nothing of this launch is left running
};

// Every operation holds the lock throughout, so nothing touches the slot while a
// backend is being stopped; a creation runs outside it but is known to it. The
// tree's ids never leave the slot: under the lock the recorded process cannot
// be reaped, so no id can have passed to another process.
class BackendSlot {
public:
  // Creates the process of `plan` and records it. A close that lands meanwhile
  // waits for the creation and the new process is stopped at once.
  Result<Launched> launch(const platform::LaunchPlan& plan);

  // Who holds the server end of `connection`: the recorded process's tree,
  // another process, or nobody yet. Never Held once the recorded process has
  // ended or when none is recorded. Holds the lock while it reads (a few ms).
  platform::ServerEnd server_end_of(const platform::LoopbackConnection& connection);

  // Records `process`; one already held is let go (a contained tree stops, an
  // ordinary process runs on). Once closed, kills and reaps it instead: false.
  bool put(platform::Process process);

  // Empty, running, ended (with its exit status) or closed. Never waits for the
  // process.
  SlotState state();

  // Takes the process out, kills it and waits for its end. Nothing held: nothing done.
  void kill_backend();

  // kill_backend, after which the slot accepts no process; a creation in flight
  // is waited for (at most kSpawnWaitOnClose) and stopped. For the exit event: a
  // backend created while the window closes must not outlive the launcher.
  void close_and_kill();

  bool closed() const;

private:
  void kill_locked();
  bool put_locked(platform::Process process);

  mutable std::mutex mutex_;
  std::condition_variable spawn_done_;
  std::optional<platform::Process> process_;
  int spawning_ = 0;
  bool closed_ = false;
};

} // namespace mx::backend
