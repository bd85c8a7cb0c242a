#include "platform/random.h"

#include <windows.h>

#include <bcrypt.h>

namespace mx::platform {

Result<void> fill_random(unsigned char* out, std::size_t size) {
  const NTSTATUS status =
      BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0)
    return Error{"BCryptGenRandom failed (status " + std::to_string(status) + ")"};
  return {};
}

} // namespace mx::platform
