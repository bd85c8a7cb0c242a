// The standard streams: the program's two kinds of line, the backend's output
// passed on, and what libraries and helper processes write, none of which may
// ever hold the program up.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace mx::platform {

// Makes standard error write bytes as given: a line ends in "\n" alone, also
// where the C runtime would turn it into CR LF.
void use_binary_stderr();

// For the very start: puts the null device on each standard descriptor that is
// closed, so that nothing opened later (the display connection) takes its
// number and receives the program's lines.
void ensure_standard_streams();

// For the start, after ensure_standard_streams and before any thread or child:
// puts pipes of the program's own on standard output and error (Linux), so that
// a library writing there, and every helper process started later, writes into
// a pipe that is always read. One writer thread passes what arrives on to the
// original streams with writes that never block; what a full stream cannot take
// waits up to a bound, then is dropped and counted. stdio's stderr is pointed
// at the same writer and written through at once, so a report followed by
// _Exit still gets out. Where this cannot be set up the streams stay as they
// were. Windows: nothing to do (a window program has no standard streams of
// its own to block on).
void route_standard_streams();

// A stream for the program's own lines to standard error, through the writer
// above: writing never blocks. Falls back to stderr where it cannot be set up.
std::FILE* line_stream();

// Hands `bytes` to the same writer for standard error: returns at once; dropped
// (and counted) when too much is waiting already.
void forward_to_stderr(std::string_view bytes);

// Waits at most `limit` for what was written so far to reach the original
// streams. For the exit: lines written just before it are not lost to a reader,
// and a stuck one costs no more than `limit`.
void drain_line_stream(std::chrono::milliseconds limit);

// For a process that cannot go on, from a signal handler or a library's handler
// that must not return: what waits in the pipes, then `line`, go straight to the
// original standard error, and the process ends with `code` at once, running no
// exit handlers. Async-signal-safe.
[[noreturn]] void exit_with_last_line(std::string_view line, int code);

// Bytes dropped so far because the original stream could not take them.
struct StreamDrops {
  std::uint64_t out = 0;
  std::uint64_t err = 0;
};
StreamDrops dropped_bytes();

} // namespace mx::platform
