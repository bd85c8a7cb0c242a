#include "platform/error.h"

#include <cstdint>

namespace mx::platform {

Error os_error(int code) {
  // Windows codes are DWORDs: print them unsigned as the system does. errno
  // values are positive, so nothing changes for them.
  return Error{os_error_message(code) + " (os error " +
               std::to_string(static_cast<std::uint32_t>(code)) + ")"};
}

Error last_error() {
  return os_error(last_os_error());
}

} // namespace mx::platform
