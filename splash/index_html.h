// The start page, compiled in: shown at once, before any backend answers.
#pragma once

#include <cstdint>
#include <span>

namespace mx::splash {

// splash/index.html as it is in the source tree, byte for byte.
std::span<const std::uint8_t> index_html();

} // namespace mx::splash
