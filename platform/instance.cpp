/*
 * Passes a token of up to 256 printable bytes unchanged; one bad byte drops the whole.
 */
#include "platform/instance.h"

namespace mx::platform {

std::string clean_activation_token(std::string_view token) {
  constexpr std::size_t kMaxToken = 256;
  if (token.size() > kMaxToken)
    return {};
  for (char c : token)
    if (c <= ' ' || c > '~')
      return {};
  return std::string(token);
}

} // namespace mx::platform
