#include "platform/random.h"

#include "platform/json.h"

#include <vector>

namespace mx::platform {

Result<std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (auto filled = fill_random(raw.data(), raw.size()); !filled)
    return filled.error();
  std::string hex;
  for (unsigned char b : raw)
    append_hex_byte(hex, b);
  return hex;
}

} // namespace mx::platform
