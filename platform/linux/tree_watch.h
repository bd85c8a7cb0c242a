// Internals of linux/process.cpp: the launcher's watch over its keepers. A keeper
// that ends without being asked (killed from outside, SIGKILL included) takes its
// child along through the child's parent-death signal; the rest of the tree that
// the launcher can still name, the child's process group, is stopped here at once.
#pragma once

#include "platform/result.h"

#include <string>

namespace mx::platform::linux_os {

// Watches the keeper `keeper_pid` through its pidfd until forget_keeper(). The
// descriptors are duplicated; the caller keeps its own. Fails when the watch
// cannot be set up (no descriptor or thread left): a tree nobody watches must not
// be started.
Result<void> watch_keeper(long keeper_pid, int keeper_pidfd, int child_pidfd, long child_group);

// Ends the watch (before the launcher asks the keeper to stop, so that its
// expected end is never taken for a loss).
void forget_keeper(long keeper_pid);

// Has the keeper ended without stopping its tree (killed, or any end but its own
// after a stop)? Never waits and never reaps.
bool keeper_abandoned_tree(int keeper_pidfd);

// What the launcher can still stop of a tree whose keeper is gone: the child and
// its process group (the group's number stays taken while any member lives, so a
// kill reaches this group or, once it is empty, most likely nobody), then every
// process that carries the tree's mark (`mark`, see tree_mark(); empty: none).
void stop_abandoned_tree(int child_pidfd, long child_group, const std::string& mark);

} // namespace mx::platform::linux_os
