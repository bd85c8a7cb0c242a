// The standard streams as the program's two kinds of line need them.
#pragma once

namespace mx::platform {

// Makes standard error write bytes as given: a line ends in "\n" alone, also
// where the C runtime would turn it into CR LF.
void use_binary_stderr();

} // namespace mx::platform
