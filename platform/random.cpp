#include "platform/random.h"

#include <vector>

namespace mx::platform {

Result<std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (auto filled = fill_random(raw.data(), raw.size()); !filled)
    return filled.error();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : raw) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

} // namespace mx::platform
