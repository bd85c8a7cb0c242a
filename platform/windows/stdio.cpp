#include "platform/stdio.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace mx::platform {

void use_binary_stderr() {
  std::fflush(stderr);
  // Without a console or redirection there is no descriptor; nothing to change.
  (void)_setmode(_fileno(stderr), _O_BINARY);
}

// A closed standard handle is never reused by a later handle here.
void ensure_standard_streams() {}

// The lines go to stderr as they are; the writes are not decoupled here.
std::FILE* line_stream() {
  return stderr;
}

void drain_line_stream(std::chrono::milliseconds) {
  std::fflush(stderr);
}

} // namespace mx::platform
