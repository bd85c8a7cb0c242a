/*
 * GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the
 * namespace of the types they print.
 */
#include "tests/support/printers.h"

namespace mx::platform {

void PrintTo(const ExitStatus& s, std::ostream* os) {
  *os << (s.kind == ExitStatus::Kind::Code ? "code " : "signal ") << s.value;
}

void PrintTo(ServerEnd end, std::ostream* os) {
  *os << (end == ServerEnd::Held ? "Held" : end == ServerEnd::Foreign ? "Foreign" : "Pending");
}

} // namespace mx::platform
