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

} // namespace mx::platform
