// Child processes: creation from a launch plan, exit checks, hard termination.
#pragma once

#include "platform/pipe.h"
#include "platform/result.h"

#include <cstdint>
#include <memory>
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
  // Not owned: the write end of a pipe that takes the child's stdout and stderr
  // both, in the order written; its stdin is then the null device, so the child
  // never touches the launcher's terminal. The caller closes its own copy after
  // spawn, so the pipe ends once the child's tree has let go of it.
  const PipeEnd* output = nullptr;
  // The child and all it starts form one tree that ends with the launcher however
  // it ends, and that terminate() stops whole, whatever it does to its groups and
  // sessions. Linux: our keeper (marlowix-keeper) is the child's parent and
  // subreaper and stops the tree once the launcher's end of a socket closes; a
  // keeper killed from outside takes the child along, and the child's group is
  // stopped when its Process next looks; what left that group is beyond reach.
  // Windows: a kill-on-close job; what breaks away from it is beyond reach.
  bool contained = false;
};

struct ExitStatus {
  enum class Kind { Code, Signal };
  Kind kind = Kind::Code;
  std::uint32_t value = 0;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// Owns the OS handles of one child. Destruction closes them; it neither stops
// nor waits for an ordinary child. A contained child's tree is stopped and
// reaped on destruction: nothing of it may outlive its owner.
class Process {
public:
  struct Impl; // each system's own handles, in its process.cpp
  Process() = default;
  explicit Process(Impl* impl) : impl_(impl) {} // takes it over

  bool valid() const { return id() > 0; }
  long id() const;
  // The process that heads the child's tree: the keeper of a contained Linux
  // child (every orphan of the tree comes back to it), else the child. Its
  // process_tree() is what terminate() stops.
  long tree_root() const;

  // Has the child ended? Never waits. nullopt: still running.
  Result<std::optional<ExitStatus>> try_wait();

  // Hard stop (SIGKILL / TerminateProcess with code 1); for a contained child the
  // whole tree. A child that has already ended counts as success.
  Result<void> terminate();

  // Waits without a time limit. After terminate() it also waits, for a contained
  // child, until nothing of the tree is left.
  Result<ExitStatus> wait();

private:
  struct Free {
    void operator()(Impl* impl) const;
  };
  std::unique_ptr<Impl, Free> impl_;
};

Result<Process> spawn(const LaunchPlan& plan);

// Whether a LaunchPlan's search (above) finds the bare name `name`.
bool program_found(const std::string& name);

// The bare names this system's own Python answers to, in the order to search
// them. Debian installs only "python3". Windows keeps "python" alone: a
// "python3.exe" found there is often the store's placeholder, which opens the
// store instead of running anything.
std::vector<std::string> python_command_names();

} // namespace mx::platform
