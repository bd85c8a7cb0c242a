// The standard streams as the program's two kinds of line need them.
#pragma once

#include <chrono>
#include <cstdio>

namespace mx::platform {

// Makes standard error write bytes as given: a line ends in "\n" alone, also
// where the C runtime would turn it into CR LF.
void use_binary_stderr();

// For the very start: puts the null device on each standard descriptor that is
// closed, so that nothing opened later (the display connection) takes its
// number and receives the program's lines.
void ensure_standard_streams();

// A stream for the program's own lines to standard error whose writes never
// block: a thread of its own passes them on, so a full pipe that nobody reads
// delays only those lines, never the writer. Past 64 KiB waiting, further
// text is dropped. Falls back to stderr where this cannot be set up.
std::FILE* line_stream();

// Waits at most `limit` for what was written to line_stream() to reach standard
// error. For the exit: lines written just before it are not lost to a reader,
// and a stuck one costs no more than `limit`.
void drain_line_stream(std::chrono::milliseconds limit);

} // namespace mx::platform
