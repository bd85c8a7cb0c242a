/*
 * Runs a function on a new thread with the requested stack size and blocks until it ends, passing
 * pthread error codes back as errors.
 */
#include "platform/thread.h"
#include "platform/error.h"

#include <pthread.h>

namespace mx::platform {

namespace {

void* trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

} // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return os_error(rc);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  // The thread borrows fn by address, which stays valid because the join below precedes the
  // return.
  if (rc == 0)
    rc = pthread_create(&thread, &attr, trampoline, &fn);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return os_error(rc);
  if (int jrc = pthread_join(thread, nullptr); jrc != 0)
    return os_error(jrc);
  return {};
}

} // namespace mx::platform
