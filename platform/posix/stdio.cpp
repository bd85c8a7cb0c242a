#include "platform/stdio.h"

namespace mx::platform {

// POSIX streams never translate line ends.
void use_binary_stderr() {}

} // namespace mx::platform
