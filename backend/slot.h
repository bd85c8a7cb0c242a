// The one place the running backend is kept, shared by the supervisor thread and
// the UI thread's exit event.
#pragma once

#include "platform/process.h"

#include <mutex>
#include <optional>

namespace mx::backend {

struct SlotStatus {
  enum class Kind {
    Empty,   // nothing recorded
    Running, // still running, or the system could not tell
    Ended,   // ended with `status`; it stays in the slot
    Closed,  // the program is ending: nothing will be recorded any more
  };
  Kind kind = Kind::Empty;
  platform::ExitStatus status;
};

// Every operation holds the lock from its first step to its last, so nothing
// else touches the slot while a backend is being stopped.
class BackendSlot {
public:
  // Records `process`. A process already held is let go (its handles closed, the
  // process not stopped). Once the slot is closed the new process is killed and
  // reaped at once instead, and false is returned.
  bool put(platform::Process process);

  // Never waits for the process.
  SlotStatus has_exited();

  // Takes the process out, kills it and waits for its end. Nothing held: nothing done.
  void kill_backend();

  // kill_backend, after which the slot accepts no process. For the exit event:
  // a backend created while the window closes must not outlive the launcher.
  void close_and_kill();

  bool closed() const;

private:
  void kill_locked();

  mutable std::mutex mutex_;
  std::optional<platform::Process> process_;
  bool closed_ = false;
};

} // namespace mx::backend
