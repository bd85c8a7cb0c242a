// Readable failures for GoogleTest.
#pragma once

#include "platform/process.h"

#include <ostream>

namespace mx::platform {
void PrintTo(const ExitStatus& s, std::ostream* os);
} // namespace mx::platform
