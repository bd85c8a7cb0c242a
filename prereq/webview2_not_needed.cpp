#include "prereq/webview2.h"

namespace mx::prereq {

// The web engine is linked into the program here: nothing to check or install.
void ensure_webview2_runtime(const std::string&) {}

} // namespace mx::prereq
