#include "platform/pipe.h"

#include "platform/error.h"

#include <windows.h>

namespace mx::platform {

void close_handle(std::intptr_t native) {
  CloseHandle(reinterpret_cast<HANDLE>(native));
}

Result<Pipe> make_pipe() {
  HANDLE read = nullptr, write = nullptr;
  // Not inheritable: spawn makes the child's copy of the write end itself.
  if (!CreatePipe(&read, &write, nullptr, 0))
    return last_error();
  return Pipe{PipeEnd(reinterpret_cast<std::intptr_t>(read)),
              PipeEnd(reinterpret_cast<std::intptr_t>(write))};
}

Result<std::size_t> read_pipe(const PipeEnd& end, char* buf, std::size_t size) {
  const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  // A zero-byte write by the child reads as nothing at all: not the end.
  while (ReadFile(reinterpret_cast<HANDLE>(end.native()), buf, want, &got, nullptr))
    if (got > 0 || want == 0)
      return static_cast<std::size_t>(got);
  // Every write end closed: the end of the stream, not an error.
  if (GetLastError() == ERROR_BROKEN_PIPE)
    return std::size_t{0};
  return last_error();
}

} // namespace mx::platform
