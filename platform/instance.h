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
// the kernel drops with the process, and an owner-only socket beside it taking
// present requests, several at once, each within its own deadline. Windows: a
// named mutex in Local\ (abandoned counts as free), the holder's window brought
// forward. A claim that cannot be had (Linux: the folder unusable, the lock a
// link or folder, a non-socket at the socket's path, left as it is; Windows: the
// name taken) runs alone. Fails only when the holder does not answer in time.
Result<InstanceGuard> claim_instance(const std::string& profile_dir, InstanceOptions options = {});

// An activation token as carried between instances: up to 256 printable ASCII
// characters without spaces; anything else is dropped (empty).
std::string clean_activation_token(std::string_view token);

} // namespace mx::platform
