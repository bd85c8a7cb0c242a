#include "shell/present.h"

namespace mx::shell {

// The later start brings the window forward itself (platform/instance), where
// Windows lets the process the user just started do so.
void present_window(const App&, std::string_view, const std::string&) {}

} // namespace mx::shell
