#include "tests/support/printers.h"

namespace mx::platform {

void PrintTo(const ExitStatus& s, std::ostream* os) {
  *os << (s.kind == ExitStatus::Kind::Code ? "code " : "signal ") << s.value;
}

} // namespace mx::platform
