// Secrets from the system's random source.
#pragma once

#include "platform/result.h"

#include <cstddef>
#include <string>

namespace mx::platform {

// `bytes` bytes from the system's cryptographic source (getrandom, or
// BCryptGenRandom on Windows) in lower-case hex: 2 * `bytes` characters.
Result<std::string> random_hex(std::size_t bytes);

// The system's part of it: fills `size` bytes at `out`.
Result<void> fill_random(unsigned char* out, std::size_t size);

} // namespace mx::platform
