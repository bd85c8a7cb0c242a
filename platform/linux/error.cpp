#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace mx::platform {

int last_os_error() {
  return errno;
}

std::string os_error_message(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return msg ? msg : "Unknown error";
}

} // namespace mx::platform
