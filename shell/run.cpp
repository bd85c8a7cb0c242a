/*
 * Runs the portable shell over the engine that make_engine builds.
 */
#include "shell/engine.h"

namespace mx::shell {

int run(Options options, Hooks hooks) {
  return run_with_engine(make_engine, std::move(options), std::move(hooks));
}

} // namespace mx::shell
