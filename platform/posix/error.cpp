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

Error os_error(int code) {
  return Error{os_error_message(code) + " (os error " + std::to_string(code) + ")"};
}

Error last_error() {
  return os_error(last_os_error());
}

} // namespace mx::platform
