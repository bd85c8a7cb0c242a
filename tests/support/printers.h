// Readable failures for GoogleTest.
#pragma once

#include "platform/port_owner.h"
#include "platform/process.h"

#include <ostream>

namespace mx::platform {
void PrintTo(const ExitStatus& s, std::ostream* os);
void PrintTo(ServerEnd end, std::ostream* os);
} // namespace mx::platform
