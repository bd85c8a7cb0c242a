// One-way pipes that carry a child's output to the launcher.
#pragma once

#include "platform/result.h"

#include <cstddef>
#include <cstdint>

namespace mx::platform {

// Owns one end of a pipe. Neither end is inherited by a child unless spawn
// hands the write end over (LaunchPlan::output).
class PipeEnd {
public:
  PipeEnd() = default;
  explicit PipeEnd(std::intptr_t native) : native_(native) {}
  PipeEnd(PipeEnd&& other) noexcept;
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd() { close(); }

  bool valid() const { return native_ != -1; }
  std::intptr_t native() const { return native_; } // descriptor / HANDLE
  void close();

private:
  std::intptr_t native_ = -1;
};

struct Pipe {
  PipeEnd read;
  PipeEnd write;
};

Result<Pipe> make_pipe();

// Waits for bytes and reads at most `size` of them; 0 once every write end is
// closed.
Result<std::size_t> read_pipe(const PipeEnd& end, char* buf, std::size_t size);

} // namespace mx::platform
