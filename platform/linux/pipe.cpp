/*
 * Makes and reads anonymous pipes and closes native handles; both ends are close-on-exec, so a
 * program started later inherits neither unless it is duplicated for it.
 */
#include "platform/pipe.h"

#include "platform/error.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace mx::platform {

void close_handle(std::intptr_t native) {
  ::close(static_cast<int>(native));
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return last_error();
  return Pipe{PipeEnd(fds[0]), PipeEnd(fds[1])};
}

Result<std::size_t> read_pipe(const PipeEnd& end, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(end.native()), buf, size);
    // 0 is end of file: no write end remains open.
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      return last_error();
  }
}

} // namespace mx::platform
