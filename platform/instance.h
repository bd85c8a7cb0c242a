// One running launcher per user and browsing profile. The first start claims the
// profile for its life; a later start asks it to present its window and leaves.
#pragma once

#include "platform/result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace mx::platform {

// A later start's request to the first one.
struct PresentRequest {
  // The later start's activation token (Linux: DESKTOP_STARTUP_ID or
  // XDG_ACTIVATION_TOKEN), which lets the window take the focus where the window
  // manager asks for one; empty when it had none.
  std::string activation_token;
};

class InstanceGuard {
public:
  using PresentFn = std::function<void(const PresentRequest&)>;

  InstanceGuard(InstanceGuard&&) noexcept;
  InstanceGuard& operator=(InstanceGuard&&) noexcept;
  ~InstanceGuard(); // the first instance gives the profile up

  // True when this process is the first instance: it holds the profile, or runs
  // alone (below); false when another one held it and has been asked to present
  // its window.
  bool first() const;

  // Why the profile could not be claimed (it or the claim cannot be used), or
  // empty. The process then runs as the only instance it knows of: it holds
  // nothing, takes no requests, and never holds up a later start.
  const std::string& alone_reason() const { return alone_reason_; }

  // First instance only. `fn` runs on a thread of the guard's, once per request;
  // the latest request that came before it was set runs at once. Windows: never
  // called, as the later start brings the window forward itself.
  void on_present(PresentFn fn);

  struct State;
  explicit InstanceGuard(std::unique_ptr<State> state, std::string alone_reason = {});

private:
  std::unique_ptr<State> state_;
  std::string alone_reason_;
};

struct InstanceOptions {
  // How long a start waits for a first instance that is still starting (holds
  // the profile but does not answer yet) before giving up.
  std::chrono::milliseconds wait{10000};
  // Windows: the class of the first instance's window to bring forward.
  std::string window_class = "MarlowixWindow";
};

// Claims `profile_dir` (created if missing) for this process. Linux: a lock file
// held for the process's life (the kernel drops it with the process, so a
// crashed instance never blocks) and a socket beside it, owner-only, on which
// the first instance takes present requests, each within its own deadline and
// several at once, so that no peer holds up another. Windows: a named mutex in
// the Local\ namespace (abandoned by a crashed instance, which counts as free)
// and the first window of its class brought forward. A claim that cannot be
// had gives a guard that runs alone (Linux: the folder cannot be made or
// written, the lock file is a link or a folder, something other than a socket
// sits at the socket's path, which is left as it is; Windows: the mutex's name
// is taken). Fails only when the profile is held but its holder does not answer
// within the wait.
Result<InstanceGuard> claim_instance(const std::string& profile_dir, InstanceOptions options = {});

// An activation token as carried between instances: up to 256 printable ASCII
// characters without spaces; anything else is dropped (empty).
std::string clean_activation_token(std::string_view token);

} // namespace mx::platform
