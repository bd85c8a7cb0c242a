#include "platform/thread.h"
#include "platform/error.h"

#include <windows.h>

namespace mx::platform {

namespace {

DWORD WINAPI trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return 0;
}

} // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
  // The size reserves address space; pages are committed as the stack grows.
  HANDLE thread = CreateThread(nullptr, stack_bytes, trampoline, &fn,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr)
    return last_error();
  const DWORD waited = WaitForSingleObject(thread, INFINITE);
  const DWORD err = GetLastError();
  CloseHandle(thread);
  if (waited != WAIT_OBJECT_0)
    return os_error(static_cast<int>(err));
  return {};
}

} // namespace mx::platform
