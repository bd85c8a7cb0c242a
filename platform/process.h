// Child processes: creation from a launch plan, exit checks, hard termination.
#pragma once

#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mx::platform {

struct EnvVar {
  std::string name;
  std::string value;
};

struct LaunchPlan {
  // A path with a directory, or a bare name searched for by the platform's rules
  // (POSIX: the executable's directory, then PATH; Windows: exe dir, system dir,
  // Windows dir, PATH, ".exe" appended). Nothing found: "program not found".
  std::string program;
  std::vector<std::string> args; // without the program itself
  std::string cwd;               // empty: inherit
  std::vector<EnvVar> env;       // added to the inherited environment, replacing same names
  bool no_window = false;        // CREATE_NO_WINDOW on Windows; nothing on POSIX
  bool discard_output = false;   // stdout and stderr to the null device
};

struct ExitStatus {
  enum class Kind { Code, Signal };
  Kind kind = Kind::Code;
  std::uint32_t value = 0;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// Owns the OS handles of one child. Destruction closes them; it neither stops
// nor waits for the child.
class Process {
public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  bool valid() const;
  long id() const;

  // Has the child ended? Never waits. nullopt: still running.
  Result<std::optional<ExitStatus>> try_wait();

  // Hard stop (SIGKILL / TerminateProcess with code 1). A child that has already
  // ended counts as success.
  Result<void> terminate();

  // Waits without a time limit.
  Result<ExitStatus> wait();

  // Platform handles; only the platform implementation reads these.
  struct Native {
    std::intptr_t process = -1; // pidfd / HANDLE
    std::intptr_t thread = -1;  // unused / primary-thread HANDLE
    long pid = 0;
  };
  explicit Process(Native native) : native_(native) {}

private:
  void close();
  Native native_;
  std::optional<ExitStatus> reaped_;
};

Result<Process> spawn(const LaunchPlan& plan);

} // namespace mx::platform
