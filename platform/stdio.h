// The standard streams as the user gave them, and the lines that must never
// wait for one: the program's own and the backend's output passed on.
#pragma once

#include <chrono>
#include <cstdio>
#include <string_view>

namespace mx::platform {

// Makes standard error write bytes as given: a line ends in "\n" alone, also
// where the C runtime would turn it into CR LF.
void use_binary_stderr();

// For the very start, before any thread or child: puts the null device on each
// standard descriptor that is closed, so that nothing opened later (the display
// connection) takes its number and receives the program's lines. Standard
// output and error on a pipe or terminal stay on it but never block (Linux):
// what the program, its libraries and their helper processes write there is
// dropped when the stream is full, never waited for.
void ensure_standard_streams();

// After ensure_standard_streams: passes `bytes` on to standard error without
// ever waiting for it: what the stream cannot take at once is dropped, as are
// lines that would stop a background job on a terminal with `stty tostop`
// (on Windows it waits, up to a bound, for a writer thread of its own). Safe
// from any thread.
void write_stderr_now(std::string_view bytes);

// A stream for the program's own lines over write_stderr_now (Linux; stderr on
// Windows, where the lines come only at the end of a start).
std::FILE* line_stream();

// Waits at most `limit` for what write_stderr_now holds to go out (Windows):
// lines written just before the exit are not lost.
void drain_line_stream(std::chrono::milliseconds limit);
// The `limit` an exit gives its last lines.
inline constexpr std::chrono::milliseconds kExitLineDrain{250};

} // namespace mx::platform
