// OS error texts: "<system message> (os error N)" on every platform.
#pragma once

#include "platform/result.h"

#include <string>

namespace mx::platform {

// The code of the calling thread's last failed system call (errno / GetLastError).
int last_os_error();

// The system's message for `code`, without trailing line ends.
std::string os_error_message(int code);

// Error{"<message> (os error <code>)"}.
Error os_error(int code);

// os_error(last_os_error()).
Error last_error();

} // namespace mx::platform
