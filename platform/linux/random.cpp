/*
 * Fills a buffer from getrandom, looping because a call may deliver fewer bytes than asked or be
 * interrupted by a signal.
 */
#include "platform/random.h"
#include "platform/error.h"

#include <cerrno>
#include <sys/random.h>

namespace mx::platform {

Result<void> fill_random(unsigned char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::getrandom(out, size, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return last_error();
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

} // namespace mx::platform
